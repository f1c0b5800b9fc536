/*
 * Builds requests with canonical header names, hands out a response's body, and renders a response
 * as text. The body can be taken only once, and the rendering shows pointers as addresses, so it
 * differs between runs.
 */
#include "tarnlink/http_message.hpp"

#include <cstdio>

#include "tarnlink/text_dump.hpp"
#include "tarnlink/url.hpp"
#include "text/ascii.hpp"

namespace tarnlink {
namespace {

std::string dumpPointer(const void* pointer) {
    if (pointer == nullptr) return "<nil>";
    char buffer[32];
    // The "#" flag adds no "0x" to a zero, but null has already returned above.
    std::snprintf(buffer, sizeof buffer, "%#jx",
                  static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(pointer)));
    return buffer;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
    std::string canonical(name);
    bool upperNext = true;
    // Capitalises the first letter and each one after a '-': "content-TYPE" becomes
    // "Content-Type".
    for (char& c : canonical) {
        c = upperNext ? text::toAsciiUpper(c) : text::toAsciiLower(c);
        upperNext = c == '-';
    }
    return canonical;
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
    // Replaces all earlier values of the header, however its name was spelled then.
    header[canonicalHeaderName(name)] = {std::move(value)};
}

std::pair<HttpRequest, std::optional<Error>> newRequest(std::string method, const std::string& url, std::string body) {
    auto [address, error] = requestAddress(url);
    // The request is returned even when the address is bad, so the caller must look at the error
    // first.
    return {HttpRequest{std::move(method), std::move(address), {}, std::move(body), {}}, std::move(error)};
}

std::pair<std::string, std::optional<Error>> ResponseBody::readAll() {
    // A failed read yields no bytes at all, not the part that arrived.
    if (readError_) return {std::string(), readError_};
    return {std::move(bytes_), std::nullopt};
}

std::string dumpReference(const HttpResponse& response) {
    std::string text = "&{";
    text += response.Status + " ";
    text += std::to_string(response.StatusCode) + " ";
    text += response.Proto + " ";
    text += std::to_string(response.ProtoMajor) + " ";
    text += std::to_string(response.ProtoMinor) + " ";
    text += dumpTextListMap(response.Header) + " ";
    text += dumpPointer(response.Body.get()) + " ";
    text += std::to_string(response.ContentLength) + " ";
    text += dumpTextList(response.TransferEncoding) + " ";
    text += std::string(response.Close ? "true" : "false") + " ";
    text += dumpTextListMap(response.Trailer) + " ";
    text += dumpPointer(response.Request.get()) + " ";
    text += dumpPointer(response.TLS.get());
    return text + "}";
}

}  // namespace tarnlink
