/*
 * Prepares requests and renders answer records as one line of text for logs. A request takes its
 * URL from the address parser, and its headers are stored under one spelling of each name, which
 * direct lookups in the case-sensitive map must use too. The dump reads an answer without changing
 * it, while reading the body empties it.
 */
#include "tarnlink/exchange/http_message.hpp"

#include <cstdio>

#include "tarnlink/exchange/text_dump.hpp"
#include "tarnlink/exchange/url.hpp"
#include "text/ascii.hpp"

namespace tarnlink {
namespace {

std::string dumpPointer(const void* pointer) {
    // Zero needs its own text, since "%#jx" would print it as a bare "0".
    if (pointer == nullptr) return "<nil>";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%#jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(pointer)));
    return buffer;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
    std::string canonical(name);
    bool upperNext = true;
    for (char& c : canonical) {
        // Letters inside a word are lowered too, so "x-request-ID" becomes "X-Request-Id".
        c = upperNext ? text::toAsciiUpper(c) : text::toAsciiLower(c);
        upperNext = c == '-';
    }
    return canonical;
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
    // Replaces earlier values: "accept" after "Accept" leaves one entry with the new value.
    header[canonicalHeaderName(name)] = {std::move(value)};
}

std::pair<HttpRequest, std::optional<Error>> newRequest(std::string method, const std::string& url, std::string body) {
    auto [address, error] = requestAddress(url);
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(address);
    request.body = std::move(body);
    // The request comes back even on failure, so check the error before using it.
    return {std::move(request), std::move(error)};
}

std::pair<std::string, std::optional<Error>> ResponseBody::readAll() {
    // The error is copied, not moved, so repeated calls report it again; bytes that arrived before
    // the failure are not handed out.
    if (readError_) return {std::string(), readError_};
    return {std::move(bytes_), std::nullopt};
}

std::string dumpReference(const HttpResponse& response) {
    return dumpReference(response, response.Body.get(), response.Request.get(), response.TLS.get());
}

// The three pointers are printed as addresses and never dereferenced.
std::string dumpReference(const HttpResponse& response, const void* body, const void* request, const void* tls) {
    std::string text = "&{";
    text += response.Status + " ";
    text += std::to_string(response.StatusCode) + " ";
    text += response.Proto + " ";
    text += std::to_string(response.ProtoMajor) + " ";
    text += std::to_string(response.ProtoMinor) + " ";
    text += dumpTextListMap(response.Header) + " ";
    text += dumpPointer(body) + " ";
    text += std::to_string(response.ContentLength) + " ";
    text += dumpTextList(response.TransferEncoding) + " ";
    text += std::string(response.Close ? "true" : "false") + " ";
    text += dumpTextListMap(response.Trailer) + " ";
    text += dumpPointer(request) + " ";
    text += dumpPointer(tls);
    return text + "}";
}

}  // namespace tarnlink
