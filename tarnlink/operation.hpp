// Steps that every operation shares: building its request and reading the
// answer body, each ending the process with a fatal log when it fails.
#pragma once

#include <string>

#include "logging/log.hpp"
#include "tarnlink/http_message.hpp"

namespace tarnlink {

inline HttpRequest buildRequest(std::string method, const std::string& url, std::string body = {}) {
    auto [request, error] = newRequest(std::move(method), url, std::move(body));
    if (error) logging::fatal(error->message);
    return std::move(request);
}

// POST request carrying a form body.
inline HttpRequest buildFormPost(const std::string& url, std::string formBody) {
    HttpRequest request = buildRequest("POST", url, std::move(formBody));
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return request;
}

inline std::string readBody(HttpResponse& response) {
    auto [bytes, error] = response.Body->readAll();
    if (error) logging::fatal(error->message);
    return std::move(bytes);
}

}  // namespace tarnlink
