/*
 * Carries out an HTTP exchange over libcurl's blocking easy interface and follows redirects
 * itself. For each hop, exchange() checks the scheme and calls sendOnce(), which makes a new easy
 * handle and a Transfer, lets configure() tie the callbacks to that Transfer, and runs it. The
 * callbacks fill in the head and body and hold the connection phases to their limits;
 * settleFraming() then brings the headers in line with the body as collected. A failure before a
 * final head is complete becomes the outcome's error, while a later one travels inside the
 * response's Body next to the bytes that did arrive.
 */
#include "tarnlink/exchange.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tarnlink/exchange_limits.hpp"
#include "tarnlink/url.hpp"

namespace tarnlink {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// libcurl's global state and the one connection pool that every exchange of
// the process shares, so consecutive requests to a server reuse a connection.
class ConnectionPool {
public:
    ConnectionPool() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_.reset(curl_share_init());
        // Without a share handle share() is null, and CURLOPT_SHARE then leaves each transfer on
        // caches of its own.
        if (share_) {
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
    }
    CURLSH* share() const { return share_.get(); }

private:
    std::unique_ptr<CURLSH, ShareDeleter> share_;
};

// The pool is made on the first call, which the language lets only one thread carry out, and lasts
// until the process exits.
ConnectionPool& connectionPool() {
    static ConnectionPool pool;
    return pool;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to the callers.
    return value ? value : "";
}

// HTTPS_PROXY, else HTTP_PROXY, each also in lower case; empty means direct.
std::string proxyFromEnvironment() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        std::string value = environment(name);
        // An empty variable does not switch the proxy off; the search goes on to the next name.
        if (!value.empty()) return value;
    }
    return {};
}

// Hosts reached directly: NO_PROXY's list, and always the local host.
std::string noProxyList() {
    std::string list = "localhost,127.0.0.0/8,::1";
    std::string fromEnvironment = environment("NO_PROXY");
    if (fromEnvironment.empty()) fromEnvironment = environment("no_proxy");
    if (!fromEnvironment.empty()) list = fromEnvironment + "," + list;
    return list;
}

std::string trimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Compares whole list items, so "closed" does not match "close". The token must be passed in lower
// case, as only the header's side is lowered: for "Keep-Alive, Close" and the token "close", the
// first item differs and the second, trimmed and lowered, matches.
bool hasToken(const HeaderMap& header, const std::string& name, std::string_view token) {
    auto found = header.find(name);
    if (found == header.end()) return false;
    for (const auto& value : found->second) {
        std::string_view rest = value;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            if (lowerCase(trimmed(rest.substr(0, comma))) == token) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// What the callbacks of one transfer collect.
struct Transfer {
    // Borrowed from sendOnce(), which owns the handle for longer than this record is used.
    CURL* easy = nullptr;
    bool overTls = false;
    Clock::time_point start = Clock::now();
    bool connectionReady = false;  // connected (and TLS done), request about to go
    std::vector<curl_socket_t> sockets;           // opened for this transfer
    std::optional<Clock::time_point> connectedAt;  // first seen with a TCP peer
    // Set by onProgress just before it stops the transfer; sendOnce() prefers it to libcurl's own
    // text.
    std::string abortReason;

    std::unique_ptr<HttpResponse> response = std::make_unique<HttpResponse>();
    bool sawStatusLine = false;
    // Also decides where a header line goes: into Header before this is set, into Trailer after.
    bool headersComplete = false;
    std::string body;
};

void readStatusLine(Transfer& transfer, std::string_view line) {
    // A new status line (after a 1xx answer) starts the answer afresh.
    transfer.response = std::make_unique<HttpResponse>();
    transfer.sawStatusLine = true;
    transfer.headersComplete = false;
    HttpResponse& response = *transfer.response;

    // "HTTP/1.1 404 Not Found" gives Proto "HTTP/1.1", Status "404 Not Found", StatusCode 404 and
    // version 1 and 1, the digits at positions 5 and 7.
    std::size_t space = line.find(' ');
    response.Proto = std::string(line.substr(0, space));
    std::string status = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    status.erase(0, status.find_first_not_of(' '));
    response.Status = status;
    // Text that is no number gives 0, which sendOnce() rejects along with everything else below
    // 200.
    response.StatusCode = std::atoi(status.substr(0, 3).c_str());
    if (response.Proto.size() >= 8 && response.Proto.compare(0, 5, "HTTP/") == 0) {
        response.ProtoMajor = response.Proto[5] - '0';
        response.ProtoMinor = response.Proto.size() > 7 ? response.Proto[7] - '0' : 0;
    }

    // The session is queried here, inside a header callback, because libcurl offers its pointer
    // only while the transfer is using the connection. The version and cipher are read at once and
    // the pointer is not kept.
    if (transfer.overTls) {
        curl_tlssessioninfo* session = nullptr;
        auto tls = std::make_unique<TlsState>();
        // The internals are an SSL* only under the OpenSSL backend, so the backend is checked
        // before the cast. If the check fails, TLS is still set, which marks the answer as having
        // come over TLS, but without these details.
        if (curl_easy_getinfo(transfer.easy, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session &&
            session->backend == CURLSSLBACKEND_OPENSSL && session->internals) {
            auto* ssl = static_cast<SSL*>(session->internals);
            tls->version = SSL_get_version(ssl);
            tls->cipher = SSL_get_cipher_name(ssl);
        }
        response.TLS = std::move(tls);
    }
}

void readHeaderLine(Transfer& transfer, std::string_view line) {
    HeaderMap& target = transfer.headersComplete ? transfer.response->Trailer : transfer.response->Header;
    if (line.front() == ' ' || line.front() == '\t') {  // folded continuation line
        if (!target.empty() && !target.rbegin()->second.empty()) {
            target.rbegin()->second.back() += " " + trimmed(line);
        }
        return;
    }
    std::size_t colon = line.find(':');
    // A line with no colon is dropped and the rest of the head is still read.
    if (colon == std::string_view::npos) return;
    target[canonicalHeaderName(trimmed(line.substr(0, colon)))].push_back(trimmed(line.substr(colon + 1)));
}

// libcurl hands over one complete header line per call, without a terminating zero. Returning any
// other count than the one received would abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        readStatusLine(transfer, trimmed(line));
    } else if (trimmed(line).empty()) {
        // The blank line after a 1xx head sets this too; the next status line clears it again.
        transfer.headersComplete = true;
    } else if (transfer.sawStatusLine) {
        readHeaderLine(transfer, line);
    }
    return size * count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    // The bytes are already decompressed, since configure() has libcurl decode gzip.
    transfer.body.append(data, size * count);
    return size * count;
}

int onConnectionReady(void* userdata, char*, char*, int, int) {
    // libcurl calls this on a reused connection as well, so onProgress stops applying the
    // connection limits there too.
    static_cast<Transfer*>(userdata)->connectionReady = true;
    return CURL_PREREQFUNC_OK;
}

// Opens the transfer's sockets, so that onProgress can see when one of them
// has its TCP connection.
curl_socket_t onOpenSocket(void* userdata, curlsocktype, curl_sockaddr* address) {
    // SOCK_CLOEXEC keeps the descriptor out of programs that the process may start.
    curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<Transfer*>(userdata)->sockets.push_back(fd);
    return fd;
}

bool anySocketConnected(const Transfer& transfer) {
    for (curl_socket_t fd : transfer.sockets) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // getpeername fails until the connection is made, so this tests a connect in progress
        // without disturbing it. libcurl may try several addresses side by side; one connected
        // socket is enough. Behind a proxy the peer is the proxy.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) return true;
    }
    return false;
}

// Holds the TCP connection and the TLS handshake each to its own limit,
// which CURLOPT_CONNECTTIMEOUT alone cannot: it bounds both together. libcurl
// calls this about once a second while it waits, so a limit is kept to
// within about a second.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (transfer.connectionReady) return 0;
    auto now = Clock::now();
    // This is the time the connection was noticed, not the time it was made, so the handshake
    // limit may start slightly late.
    if (!transfer.connectedAt && anySocketConnected(transfer)) transfer.connectedAt = now;
    if (!transfer.connectedAt) {
        if (now - transfer.start >= limits::connect) {
            // The 30 s is written into the text and does not follow limits::connect; change both
            // together.
            transfer.abortReason = "connection not made within 30 s";
            // A nonzero result makes curl_easy_perform() return an error, and sendOnce() then
            // reports abortReason.
            return 1;
        }
    } else if (transfer.overTls && now - *transfer.connectedAt >= limits::tlsHandshake) {
        transfer.abortReason = "TLS handshake timeout";
        return 1;
    }
    return 0;
}

HeaderList requestHeaders(const HttpRequest& request) {
    HeaderList list;
    auto append = [&list](const std::string& line) {
        // Returns the list's head, or null on failure with the old list untouched.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown) {
            (void)list.release();
            // After the first line the head is normally the pointer already held, so it has to be
            // released first; reset() alone would free the list it was just given.
            list.reset(grown);
        }
    };
    for (const auto& [name, values] : request.header) {
        for (const auto& value : values) append(name + ": " + value);
    }
    // A name with nothing after the colon tells libcurl to leave that header out.
    append("Expect:");  // no "100-continue" round trip before a form body
    return list;
}

// libcurl keeps the addresses of transfer, headers and errorBuffer, so all three must outlive the
// transfer; sendOnce() holds them as locals. String options are copied, which is why temporaries
// may be passed.
void configure(CURL* easy, const HttpRequest& request, Transfer& transfer, curl_slist* headers,
               char* errorBuffer) {
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SHARE, connectionPool().share());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the address goes out as it was built
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "tarnlink/0.1");
    // Besides sending the header, this makes libcurl decompress the body, so settleFraming() has
    // to remove the headers that describe the compressed form.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The size must be set before the copy is made: COPYPOSTFIELDS then takes exactly that
        // many bytes, where otherwise it would stop at the first zero byte.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    // Set even when empty, as an empty string also stops libcurl from consulting proxy variables
    // of its own accord.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxyFromEnvironment().c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxyList().c_str());
    // Keeps a proxy's reply to CONNECT away from onHeader, which would otherwise record its status
    // line as the server's answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Verification stays on; a company or test CA can be named as with other
    // OpenSSL-based tools.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (std::string file = environment("SSL_CERT_FILE"); !file.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, file.c_str());
    }
    if (std::string dir = environment("SSL_CERT_DIR"); !dir.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, dir.c_str());
    }

    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // A backstop for both connection phases together; onProgress holds each
    // phase to its own limit.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(milliseconds(limits::connect + limits::tlsHandshake).count()));
    // Together with the next option: a transfer averaging under one byte per second for that long
    // is given up.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds(limits::silence).count()));
    // Counts for this transfer alone, so every redirect hop starts with the full limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds(limits::wholeExchange).count()));

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onConnectionReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // Without this libcurl never calls onProgress, and the separate phase limits would not be
    // applied.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

// Moves framing headers into the record's own members, as the response
// record describes the body the operation will read.
void settleFraming(HttpResponse& response) {
    HeaderMap& header = response.Header;
    if (auto found = header.find("Transfer-Encoding"); found != header.end()) {
        for (const auto& value : found->second) {
            std::string_view rest = value;
            while (!rest.empty()) {
                std::size_t comma = rest.find(',');
                // Empty items are skipped, so "gzip,,chunked" yields two codings.
                if (std::string coding = trimmed(rest.substr(0, comma)); !coding.empty()) {
                    response.TransferEncoding.push_back(coding);
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        // Erased only after the loop, because the pieces being read are views into this entry.
        header.erase(found);
    }
    bool chunked = std::any_of(response.TransferEncoding.begin(), response.TransferEncoding.end(),
                               [](const std::string& coding) { return lowerCase(coding) == "chunked"; });
    bool gzipped = hasToken(header, "Content-Encoding", "gzip");
    if (gzipped) header.erase("Content-Encoding");  // the body arrives decompressed
    // The announced length counts compressed bytes, or has no meaning for a chunked body. A gzip
    // answer announcing 120 therefore ends with ContentLength -1, the mark for unknown.
    if (chunked || gzipped) header.erase("Content-Length");

    response.ContentLength = -1;
    if (auto found = header.find("Content-Length"); found != header.end() && !found->second.empty()) {
        const std::string& text = found->second.front();
        // strtoll alone would accept a sign, or read "12abc" as 12; such values leave the length
        // unknown.
        if (!text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
            response.ContentLength = std::strtoll(text.c_str(), nullptr, 10);
        }
    }
    // HTTP/1.0 closes unless told to keep alive, later versions stay open unless told to close.
    // With no Connection header, 1.0 gives Close true and 1.1 gives false.
    bool http10 = response.ProtoMajor == 1 && response.ProtoMinor == 0;
    response.Close = hasToken(header, "Connection", "close") ||
                     (http10 && !hasToken(header, "Connection", "keep-alive"));
}

// Holds either a response and no cause, or a cause and no response.
struct SendOutcome {
    std::unique_ptr<HttpResponse> response;
    std::optional<std::string> cause;  // set when no usable answer arrived
};

SendOutcome sendOnce(const HttpRequest& request) {
    EasyHandle easy(curl_easy_init());
    if (!easy) return {nullptr, "cannot make an HTTP client"};
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.overTls = urlScheme(request.url) == "https";
    HeaderList headers = requestHeaders(request);
    // Starts out empty so that the test below can tell whether libcurl wrote a text; it does not
    // do so for every error.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    configure(easy.get(), request, transfer, headers.get(), errorBuffer);

    CURLcode code = curl_easy_perform(easy.get());
    std::string cause;
    if (code != CURLE_OK) {
        // Goes from most to least specific: onProgress's reason, libcurl's text for this failure,
        // then the general text for the code.
        cause = !transfer.abortReason.empty() ? transfer.abortReason
                : errorBuffer[0] != '\0'      ? std::string(errorBuffer)
                                              : std::string(curl_easy_strerror(code));
    }
    // A 1xx head alone is no answer, even if the transfer ended without an error.
    bool answered = transfer.sawStatusLine && transfer.headersComplete && transfer.response->StatusCode >= 200;
    if (!answered) return {nullptr, cause.empty() ? "malformed HTTP response" : cause};

    std::optional<Error> readError;
    // The head is complete here, so a connection lost halfway through the body still returns the
    // response. The error is stored behind the partial body for its reader to meet.
    if (code != CURLE_OK) readError = Error{cause};
    settleFraming(*transfer.response);
    transfer.response->Body = std::make_unique<ResponseBody>(std::move(transfer.body), std::move(readError));
    return {std::move(transfer.response), std::nullopt};
}

// A status not listed is returned to the caller as the answer: 301 and 307 for a POST, and 308 for
// any method.
bool followsRedirect(const std::string& method, int status) {
    if (method == "POST") return status == 302 || status == 303;
    return status == 301 || status == 302 || status == 303 || status == 307;
}

// "GET" -> "Get", as the failure messages name the method.
std::string methodWord(const std::string& method) {
    std::string word = lowerCase(method);
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

std::unique_ptr<HttpRequest> followUp(const HttpRequest& previous, std::string url) {
    auto next = std::make_unique<HttpRequest>();
    // A redirected POST becomes a GET; the body is not copied and Content-Type goes with it.
    next->method = previous.method == "POST" ? "GET" : previous.method;
    next->url = std::move(url);
    next->header = previous.header;
    // Credentials are dropped on every redirect, even to the same host, while the other headers go
    // along.
    next->header.erase("Authorization");
    if (previous.method == "POST") next->header.erase("Content-Type");
    return next;
}

// The tenth redirect fails before it is fetched, so one exchange sends at most ten requests. The
// failure text in exchange() spells out the number and must be kept in step.
constexpr int redirectLimit = 10;

}  // namespace

ExchangeOutcome exchange(HttpRequest request) {
    // Taken before the request is moved away. Failures keep the first method's word, so a POST
    // redirected to a GET still reports "Post", but with the address of the failing hop.
    const std::string operation = methodWord(request.method);
    auto failure = [&operation](const std::string& url, const std::string& cause) {
        return ExchangeOutcome{nullptr, Error{operation + " " + url + ": " + cause}};
    };
    auto current = std::make_unique<HttpRequest>(std::move(request));
    for (int redirects = 0;;) {
        std::string scheme = urlScheme(current->url);
        // Checked on every round, because a redirect may lead to another scheme.
        if (scheme != "http" && scheme != "https") {
            return failure(current->url, "unsupported protocol scheme \"" + scheme + "\"");
        }
        SendOutcome sent = sendOnce(*current);
        if (sent.cause) return failure(current->url, *sent.cause);
        HttpResponse& response = *sent.response;
        if (!followsRedirect(current->method, response.StatusCode)) {
            // Hands over the request that got this answer, which after redirects is not the
            // caller's.
            response.Request = std::move(current);
            return {std::move(sent.response), std::nullopt};
        }
        auto location = response.Header.find("Location");
        if (location == response.Header.end() || location->second.front().empty()) {
            return failure(current->url, std::to_string(response.StatusCode) + " response missing Location header");
        }
        // Location may be relative, so it is resolved against the address that sent it.
        auto [next, error] = resolveReference(current->url, location->second.front());
        if (error) return failure(current->url, error->message);
        if (++redirects == redirectLimit) return failure(next, "stopped after 10 redirects");
        current = followUp(*current, std::move(next));
    }
}

}  // namespace tarnlink
