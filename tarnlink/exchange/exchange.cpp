#include "tarnlink/exchange/exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <string_view>

#include "platform/c_handle.hpp"
#include "platform/socket.hpp"
#include "tarnlink/exchange/cancel_state.hpp"
#include "tarnlink/exchange/exchange_limits.hpp"
#include "tarnlink/exchange/gzip_decoder.hpp"
#include "tarnlink/exchange/phase_timers.hpp"
#include "tarnlink/exchange/proxy_environment.hpp"
#include "tarnlink/exchange/response_head.hpp"
#include "tarnlink/exchange/tls_state.hpp"
#include "tarnlink/exchange/trust_store.hpp"
#include "tarnlink/exchange/url.hpp"
#include "text/ascii.hpp"

namespace tarnlink {
namespace {

using Clock = std::chrono::steady_clock;

using EasyHandle = platform::CHandle<CURL, curl_easy_cleanup>;
using HeaderList = platform::CHandle<curl_slist, curl_slist_free_all>;

bool followsRedirect(const std::string& method, int status) {
    if (method == "POST") return status == 302 || status == 303;
    return status == 301 || status == 302 || status == 303 || status == 307;
}

// What the callbacks of one transfer collect.
struct Transfer {
    // The connection phase starts now; `deadline` ends the whole exchange.
    Transfer(CURL* easy, const HttpRequest& request, BodyPolicy bodyPolicy, Clock::time_point deadline)
        : easy(easy),
          request(&request),
          bodyPolicy(bodyPolicy),
          overTls(urlScheme(request.url) == "https"),
          timers(deadline, overTls) {}

    CURL* easy;
    const HttpRequest* request;
    BodyPolicy bodyPolicy;
    bool overTls;
    PhaseTimers timers;
    std::size_t headBytes = 0;
    std::string abortReason;
    ErrorKind abortKind = ErrorKind::Transport;

    ResponseHeadReader head;
    std::unique_ptr<TlsState> tls;
    bool stoppedBeforeBody = false;  // the body was not wanted and not read
    bool sinkBody = false;           // hand the body's pieces to the request's sink, not to `body`
    std::optional<GzipDecoder> gunzip;
    std::optional<Error> bodyError;
    std::string body;
    // Made when the head of an answer with status 200 is in, so that the
    // dump written then names the body the answer will carry.
    std::unique_ptr<ResponseBody> bodyHolder;
    bool bodyPrepared = false;  // the held body's room was set from its announced length
    bool sinkFailed = false;    // the request's sink refused a piece
};

// Called once the head of a final answer has arrived: decides how its body
// is read, or that it is not read at all.
bool onHeadComplete(Transfer& transfer) {
    const HttpResponse& response = transfer.head.response();
    if (transfer.overTls) transfer.tls = tlsState(transfer.easy);
    bool wanted = transfer.bodyPolicy == BodyPolicy::Always || response.StatusCode == 200 ||
                  followsRedirect(transfer.request->method, response.StatusCode);
    if (!wanted) {
        transfer.stoppedBeforeBody = true;
        return false;
    }
    if (headerHasToken(response.Header, "Content-Encoding", "gzip")) transfer.gunzip.emplace();
    transfer.sinkBody = response.StatusCode == 200 && transfer.request->bodySink != nullptr;
    if (response.StatusCode == 200 && transfer.request->headDumpSink) {
        transfer.bodyHolder = std::make_unique<ResponseBody>(std::string(), std::nullopt);
        transfer.request->headDumpSink(dumpReference(*transfer.head.settledHead(), transfer.bodyHolder.get(),
                                                     transfer.request, transfer.tls.get()));
    }
    return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    transfer.timers.arrived();
    transfer.headBytes += size * count;
    if (transfer.headBytes > limits::answerHead) {
        transfer.abortReason = "answer head exceeds the " + limits::mebibytes(limits::answerHead) + " limit";
        transfer.abortKind = ErrorKind::LimitExceeded;
        return 0;
    }
    bool wasComplete = transfer.head.complete();
    transfer.head.readLine(std::string_view(data, size * count));
    if (!transfer.head.malformed().empty()) return 0;                                     // refused: stops the transfer
    if (!wasComplete && transfer.head.complete() && !onHeadComplete(transfer)) return 0;  // stops the transfer
    return size * count;
}

// The error that stops a body past the request's limit.
Error bodyTooLarge(const Transfer& transfer) {
    return Error{"answer body exceeds the " + limits::mebibytes(transfer.request->maxBodyBytes) + " limit",
                 ErrorKind::LimitExceeded};
}

// Gives body room for `capacity` bytes, exactly: reserve() on a string that
// holds data may round up to twice its old room, past the limit.
void growBody(std::string& body, std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.append(body);
    body.swap(grown);
}

// Holds a decompressed piece of a body that no sink takes, up to the
// request's limit, so neither a compressed bomb nor an endless body can take
// the memory.
std::optional<Error> holdBody(Transfer& transfer, std::string_view decoded) {
    const std::size_t limit = transfer.request->maxBodyBytes;
    if (decoded.size() > limit - transfer.body.size()) return bodyTooLarge(transfer);
    const std::size_t needed = transfer.body.size() + decoded.size();
    if (needed > transfer.body.capacity()) {
        // Doubles, but goes straight to the limit when the next doubling
        // would pass it, so the room never has to grow twice near the limit.
        std::size_t room = std::max(needed, transfer.body.capacity() * 2);
        if (room > limit / 2) room = limit;
        growBody(transfer.body, room);
    }
    transfer.body.append(decoded);
    return std::nullopt;
}

// A held body of announced length gets its room up front (a large answer
// then costs its own size, not the peaks of repeated growth); one announced
// past the limit is refused before any of it is held.
std::optional<Error> prepareHeldBody(Transfer& transfer) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced <= 0) return std::nullopt;
    const auto length = static_cast<std::uint64_t>(announced);
    if (!transfer.gunzip && length > transfer.request->maxBodyBytes) return bodyTooLarge(transfer);
    if (length <= transfer.request->maxBodyBytes) {
        try {
            transfer.body.reserve(static_cast<std::size_t>(announced));
        } catch (const std::bad_alloc&) {
            // Not enough memory to hold it in one piece: let the body grow
            // as it arrives, and fail then if it must.
        }
    }
    return std::nullopt;
}

// Hands each piece, decompressed, to the request's sink, or holds it.
std::size_t takeBody(Transfer& transfer, std::string_view piece) {
    if (!transfer.sinkBody && !transfer.bodyPrepared) {
        transfer.bodyPrepared = true;
        transfer.bodyError = prepareHeldBody(transfer);
        if (transfer.bodyError) return 0;  // stops the transfer
    }
    const GzipDecoder::Emit hold = [&transfer](std::string_view decoded) { return holdBody(transfer, decoded); };
    const GzipDecoder::Emit sink = [&transfer](std::string_view decoded) {
        std::optional<Error> error = transfer.request->bodySink(decoded);
        transfer.sinkFailed = error.has_value();
        return error;
    };
    const GzipDecoder::Emit& take = transfer.sinkBody ? sink : hold;
    transfer.bodyError = transfer.gunzip ? transfer.gunzip->feed(piece, take) : take(piece);
    if (transfer.bodyError) return 0;  // stops the transfer
    return piece.size();
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    transfer.timers.arrived();
    try {
        return takeBody(transfer, std::string_view(data, size * count));
    } catch (const std::bad_alloc&) {
        transfer.bodyError = Error{"out of memory for the answer body", ErrorKind::OutOfMemory};
        return 0;
    }
}

int onConnectionReady(void* userdata, char*, char*, int, int) {
    static_cast<Transfer*>(userdata)->timers.requestReady();
    return CURL_PREREQFUNC_OK;
}

// Notes the sockets libcurl makes for the transfer, so that the phase
// timers can see when one of them has its TCP connection. Each is kept from
// child processes: libcurl leaves them inheritable, and a program using the
// library may start others.
int onSocketMade(void* userdata, curl_socket_t socket, curlsocktype) {
    platform::keepFromChildren(static_cast<std::uintptr_t>(socket));
    static_cast<Transfer*>(userdata)->timers.socketMade(socket);
    return CURL_SOCKOPT_OK;
}

// Holds the transfer to the limits of its phases (phase_timers.hpp).
int onProgress(void* userdata, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    std::optional<Error> expired = transfer.timers.check(downloaded + uploaded);
    if (!expired) return 0;
    transfer.abortReason = std::move(expired->message);
    transfer.abortKind = expired->kind;
    return 1;
}

// The request's header lines for libcurl; absent when memory runs out, so a
// request never goes without one of its headers.
std::optional<HeaderList> requestHeaders(const HttpRequest& request) {
    HeaderList list;
    bool complete = true;
    auto append = [&list, &complete](const std::string& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) {
            complete = false;
            return;
        }
        (void)list.release();
        list.reset(grown);
    };
    for (const auto& [name, values] : request.header) {
        for (const auto& value : values) append(name + ": " + value);
    }
    append("Accept-Encoding: gzip");
    append("Expect:");  // no "100-continue" round trip before a form body
    if (!complete) return std::nullopt;
    return list;
}

// Sets a transfer's options and keeps the first one libcurl refuses (an
// option this libcurl lacks, a value past its limits): the exchange then
// stops with that reason instead of running with the option unset.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}

    template <class Value>
    void set(CURLoption option, Value value) {
        note(option, curl_easy_setopt(easy_, option, value));
    }
    // For a setting that only some TLS libraries know (a CA directory means
    // nothing to Windows' own TLS): where libcurl was built without it, the
    // setting is left out instead of failing the exchange.
    template <class Value>
    void setWhereBuiltIn(CURLoption option, Value value) {
        CURLcode code = curl_easy_setopt(easy_, option, value);
        if (code != CURLE_NOT_BUILT_IN) note(option, code);
    }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    // The option's name as libcurl's documentation gives it.
    static std::string optionName(CURLoption option) {
        const curl_easyoption* known = curl_easy_option_by_id(option);
        if (!known || !known->name) return "libcurl option " + std::to_string(option);
        return std::string("CURLOPT_") + known->name;
    }

    void note(CURLoption option, CURLcode code) {
        if (code != CURLE_OK && !failure_) {
            failure_ = "cannot set " + optionName(option) + ": " + curl_easy_strerror(code);
        }
    }

    CURL* easy_;
    std::optional<std::string> failure_;
};

// The transfer's options; the reason when libcurl refuses one of them.
std::optional<std::string> configure(CURL* easy, const Connections& connections, const HttpRequest& request,
                                     Transfer& transfer, curl_slist* headers, char* errorBuffer) {
    Options options(easy);
    options.set(CURLOPT_URL, request.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    options.set(CURLOPT_SHARE, connections.share());
    options.set(CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    options.set(CURLOPT_PATH_AS_IS, 1L);  // the address goes out as it was built
    options.set(CURLOPT_ERRORBUFFER, errorBuffer);
    options.set(CURLOPT_USERAGENT, "tarnlink/0.1");
    // Only gzip is asked for, and only gzip is decoded (onBody): libcurl's
    // own decoding would also undo encodings that were never asked for.
    options.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    options.set(CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        options.set(CURLOPT_POST, 1L);
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        options.set(CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else {
        options.set(CURLOPT_HTTPGET, 1L);
    }

    options.set(CURLOPT_PROXY, proxyFromEnvironment().c_str());
    options.set(CURLOPT_NOPROXY, noProxyList().c_str());
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Verification stays on, for the service and for an HTTPS proxy alike;
    // a company or test CA can be named as with other OpenSSL-based tools.
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
    options.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (std::string file = environmentValue("SSL_CERT_FILE"); !file.empty()) {
        options.set(CURLOPT_CAINFO, file.c_str());
        options.set(CURLOPT_PROXY_CAINFO, file.c_str());
    }
    if (std::string dir = environmentValue("SSL_CERT_DIR"); !dir.empty()) {
        options.setWhereBuiltIn(CURLOPT_CAPATH, dir.c_str());
        options.setWhereBuiltIn(CURLOPT_PROXY_CAPATH, dir.c_str());
    }
    if (std::optional<TrustStore> system = systemTrustStoreFor(easy)) {
        if (!system->file.empty()) {
            options.set(CURLOPT_CAINFO, system->file.c_str());
            options.set(CURLOPT_PROXY_CAINFO, system->file.c_str());
        }
        if (!system->directory.empty()) {
            options.set(CURLOPT_CAPATH, system->directory.c_str());
            options.set(CURLOPT_PROXY_CAPATH, system->directory.c_str());
        }
    }

    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // A backstop for both connection phases together; the phase timers hold
    // each phase to its own limit.
    options.set(CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(milliseconds(limits::connect + limits::tlsHandshake).count()));
    // A backstop for the exchange's deadline, which the phase timers hold;
    // it leaves them the time to fail first, with their own message.
    auto left = std::chrono::duration_cast<milliseconds>(transfer.timers.deadline() - Clock::now()) + seconds(2);
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(left, milliseconds(1)).count()));

    options.set(CURLOPT_HEADERFUNCTION, onHeader);
    options.set(CURLOPT_HEADERDATA, &transfer);
    options.set(CURLOPT_WRITEFUNCTION, onBody);
    options.set(CURLOPT_WRITEDATA, &transfer);
    options.set(CURLOPT_PREREQFUNCTION, onConnectionReady);
    options.set(CURLOPT_PREREQDATA, &transfer);
    options.set(CURLOPT_SOCKOPTFUNCTION, onSocketMade);
    options.set(CURLOPT_SOCKOPTDATA, &transfer);
    options.set(CURLOPT_XFERINFOFUNCTION, onProgress);
    options.set(CURLOPT_XFERINFODATA, &transfer);
    options.set(CURLOPT_NOPROGRESS, 0L);
    return options.failure();
}

// Runs the transfer on the client's multi handle, so that its connection
// stays in the client's cache afterwards and a cancel token can wake the
// wait at once (curl_multi_wakeup) instead of at libcurl's next progress
// call, about a second later. The call's deadline and cancel token are
// checked at every wake; either stops the transfer, and taking it out of the
// multi handle half done closes its connection.
CURLcode runTransfer(CURLM* multi, CURL* easy, Transfer& transfer, const CallBounds& bounds) {
    const CancelWatch watch(bounds.options().cancel, multi);
    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        transfer.abortReason = std::string("cannot start the transfer: ") + curl_multi_strerror(added);
        transfer.abortKind = added == CURLM_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Internal;
        return CURLE_FAILED_INIT;
    }
    struct Removal {
        CURLM* multi;
        CURL* easy;
        ~Removal() { curl_multi_remove_handle(multi, easy); }
    } removal{multi, easy};

    for (;;) {
        if (std::optional<Error> stop = bounds.stopped()) {
            transfer.abortReason = std::move(stop->message);
            transfer.abortKind = stop->kind;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        int running = 0;
        if (CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK) {
            transfer.abortReason = std::string("transfer failed: ") + curl_multi_strerror(performed);
            transfer.abortKind = performed == CURLM_OUT_OF_MEMORY ? ErrorKind::OutOfMemory : ErrorKind::Internal;
            return CURLE_FAILED_INIT;
        }
        if (running == 0) break;
        // At most a second, as libcurl's own blocking transfer waits, so the
        // progress callback keeps its pace; libcurl shortens it for its timers.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(bounds.waitAtMost(std::chrono::seconds(1)).count()),
                        nullptr);
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    return result;
}

struct SendOutcome {
    std::unique_ptr<HttpResponse> response;
    std::optional<std::string> cause;  // set when no usable answer arrived
    ErrorKind kind = ErrorKind::Transport;
};

// The kind of failure a libcurl result stands for.
ErrorKind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return ErrorKind::Tls;
    case CURLE_OUT_OF_MEMORY:
        return ErrorKind::OutOfMemory;
    default:
        return ErrorKind::Transport;
    }
}

SendOutcome sendOnce(Connections& connections, const HttpRequest& request, BodyPolicy bodyPolicy,
                     Clock::time_point deadline, const CallBounds& bounds) {
    if (const auto& failure = connections.failure()) return {nullptr, *failure, ErrorKind::Internal};
    EasyHandle easy(curl_easy_init());
    if (!easy) return {nullptr, "cannot make an HTTP client", ErrorKind::OutOfMemory};
    Transfer transfer(easy.get(), request, bodyPolicy, deadline);
    std::optional<HeaderList> headers = requestHeaders(request);
    if (!headers) return {nullptr, "cannot build the request's headers: out of memory", ErrorKind::OutOfMemory};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (auto refused = configure(easy.get(), connections, request, transfer, headers->get(), errorBuffer)) {
        return {nullptr, std::move(refused), ErrorKind::Internal};
    }

    CURLcode code = runTransfer(connections.multi(), easy.get(), transfer, bounds);
    std::string cause;
    ErrorKind kind = ErrorKind::Transport;
    if (code != CURLE_OK) {
        kind = !transfer.abortReason.empty() ? transfer.abortKind : kindOf(code);
        cause = !transfer.abortReason.empty() ? transfer.abortReason
                : errorBuffer[0] != '\0'      ? std::string(errorBuffer)
                                              : std::string(curl_easy_strerror(code));
        // libcurl's texts may quote the proxy setting, password and all: the
        // client that logs the message hides it.
    }
    if (!transfer.head.malformed().empty()) return {nullptr, transfer.head.malformed()};
    if (!transfer.head.complete()) return {nullptr, cause.empty() ? "malformed HTTP response" : cause, kind};

    // From here on an answer stands; a failure belongs to its body, and its
    // message names the exchange as a failure before the answer does.
    std::optional<Error> readError;
    if (transfer.stoppedBeforeBody) {
        readError = std::nullopt;
    } else if (transfer.bodyError) {
        readError = transfer.bodyError;
    } else if (code != CURLE_OK) {
        readError = Error{cause, kind};
    } else if (transfer.gunzip) {
        readError = transfer.gunzip->finish();
    }
    // A failure of the sink is the caller's own (writing its file, say) and
    // keeps its text; a failure of the answer names the exchange.
    if (readError && !transfer.sinkFailed) readError->message = failureText(request, readError->message);
    auto response = transfer.head.takeResponse();
    response->TLS = std::move(transfer.tls);
    if (transfer.bodyHolder) {
        *transfer.bodyHolder = ResponseBody(std::move(transfer.body), std::move(readError));
        response->Body = std::move(transfer.bodyHolder);
    } else {
        response->Body = std::make_unique<ResponseBody>(std::move(transfer.body), std::move(readError));
    }
    return {std::move(response), std::nullopt};
}

// "GET" -> "Get", as the failure messages name the method.
std::string methodWord(const std::string& method) {
    std::string word = method;
    for (std::size_t i = 0; i < word.size(); ++i) {
        word[i] = i == 0 ? text::toAsciiUpper(word[i]) : text::toAsciiLower(word[i]);
    }
    return word;
}

std::unique_ptr<HttpRequest> followUp(const HttpRequest& previous, std::string url) {
    auto next = std::make_unique<HttpRequest>();
    next->method = previous.method == "POST" ? "GET" : previous.method;
    next->url = std::move(url);
    next->header = previous.header;
    next->header.erase("Authorization");
    next->bodySink = previous.bodySink;
    next->headDumpSink = previous.headDumpSink;
    next->maxBodyBytes = previous.maxBodyBytes;
    if (previous.method == "POST") next->header.erase("Content-Type");
    return next;
}

constexpr int redirectLimit = 10;

}  // namespace

std::string failureText(const HttpRequest& request, std::string_view cause) {
    return methodWord(request.method) + " " + request.url + ": " + std::string(cause);
}

ExchangeOutcome exchange(Connections& connections, HttpRequest request, BodyPolicy bodyPolicy,
                         const CallOptions& options) {
    const CallBounds bounds(options);
    const std::string operation = methodWord(request.method);
    auto failure = [&operation](const std::string& url, const std::string& cause,
                                ErrorKind kind = ErrorKind::Transport) {
        return ExchangeOutcome{nullptr, Error{operation + " " + url + ": " + cause, kind}};
    };
    auto current = std::make_unique<HttpRequest>(std::move(request));
    // One limit for the whole exchange: a redirect does not start a new one.
    const Clock::time_point deadline = Clock::now() + limits::wholeExchange;
    for (int redirects = 0;;) {
        // The first address is the caller's; a later one came in a redirect.
        const ErrorKind addressKind = redirects == 0 ? ErrorKind::InvalidArgument : ErrorKind::Transport;
        if (lacksHost(current->url)) return failure(current->url, "the address has no host", addressKind);
        std::string scheme = urlScheme(current->url);
        if (scheme != "http" && scheme != "https") {
            return failure(current->url, "unsupported protocol scheme \"" + scheme + "\"", addressKind);
        }
        if (Clock::now() >= deadline) return failure(current->url, wholeExchangeExpired(), ErrorKind::Timeout);
        if (std::optional<Error> stop = bounds.stopped()) return failure(current->url, stop->message, stop->kind);
        SendOutcome sent = sendOnce(connections, *current, bodyPolicy, deadline, bounds);
        if (sent.cause) return failure(current->url, *sent.cause, sent.kind);
        HttpResponse& response = *sent.response;
        if (!followsRedirect(current->method, response.StatusCode)) {
            response.Request = std::move(current);
            return {std::move(sent.response), std::nullopt};
        }
        auto location = response.Header.find("Location");
        if (location == response.Header.end() || location->second.front().empty()) {
            return failure(current->url, std::to_string(response.StatusCode) + " response missing Location header");
        }
        if (lacksHost(location->second.front())) {
            return failure(current->url, "the redirect address has no host");
        }
        auto [next, error] = resolveReference(current->url, location->second.front());
        if (error) return failure(current->url, error->message, error->kind);
        if (++redirects == redirectLimit) return failure(next, "stopped after 10 redirects");
        current = followUp(*current, std::move(next));
    }
}

}  // namespace tarnlink
