// The HTTP request an operation builds and the response record that the
// exchange hands back, with the value dump that debug and fatal logs show.
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnlink/error.hpp"
#include "tarnlink/exchange/exchange_limits.hpp"

namespace tarnlink {

// Header names in canonical capitalisation ("Content-Type"), values in order.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// "content-TYPE" -> "Content-Type": a capital at the start and after each "-".
std::string canonicalHeaderName(std::string_view name);

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;     // the full address, as parsed
    HeaderMap header;
    std::string body;
    // When set, takes the body of an answer with status 200 piece by piece as
    // it arrives (decompressed) instead of the answer holding it: the answer's
    // body then reads as empty, or as the failure. An error returned stops the
    // transfer and becomes the body's read failure.
    std::function<std::optional<Error>(std::string_view)> bodySink;
    // The largest body (after decompression) that the exchange holds for an
    // answer whose body no sink takes; past it the body read fails.
    std::size_t maxBodyBytes = limits::bufferedBody;
    // When set, gets the dump of a final answer with status 200 as soon as
    // its head has arrived, before its body is read (debug mode's line).
    std::function<void(const std::string&)> headDumpSink;

    void setHeader(std::string_view name, std::string value);
};

// Builds a request; fails when the address does not parse as an absolute URL.
std::pair<HttpRequest, std::optional<Error>> newRequest(std::string method, const std::string& url,
                                                        std::string body = {});

// The answer's body, received whole. A failure while it arrived is kept here
// and reported when the operation reads the body.
class ResponseBody {
public:
    ResponseBody(std::string bytes, std::optional<Error> readError)
        : bytes_(std::move(bytes)), readError_(std::move(readError)) {}

    // Hands the body over once (it is not copied), or the read failure.
    std::pair<std::string, std::optional<Error>> readAll();

private:
    std::string bytes_;
    std::optional<Error> readError_;
};

// The negotiated TLS connection of an answer that came over HTTPS.
struct TlsState {
    std::string version;  // e.g. "TLSv1.3"
    std::string cipher;
};

// The answer as the HTTP client hands it over; members in dump order.
struct HttpResponse {
    std::string Status;  // "404 Not Found"
    int StatusCode = 0;
    std::string Proto;  // "HTTP/1.1"
    int ProtoMajor = 0;
    int ProtoMinor = 0;
    HeaderMap Header;
    std::unique_ptr<ResponseBody> Body;
    std::int64_t ContentLength = -1;
    std::vector<std::string> TransferEncoding;
    bool Close = false;
    HeaderMap Trailer;
    std::unique_ptr<HttpRequest> Request;
    std::unique_ptr<TlsState> TLS;
};

// "&{404 Not Found 404 HTTP/1.1 1 1 map[...] 0x... -1 [] false map[] 0x... <nil>}"
std::string dumpReference(const HttpResponse& response);
// The same for a head whose body, request and TLS state are elsewhere yet.
std::string dumpReference(const HttpResponse& head, const void* body, const void* request, const void* tls);

}  // namespace tarnlink
