// Steps that every operation shares: building its request and reading the
// answer body, each ending the process with a fatal log when it fails.
#pragma once

#include <string>

#include "logging/log.hpp"
#include "tarnlink/exchange.hpp"
#include "tarnlink/http_message.hpp"
#include "tarnlink/json_decode.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {

inline HttpRequest buildRequest(const text::SecretSet& secrets, std::string method, const std::string& url,
                                std::string body = {}) {
    auto [request, error] = newRequest(std::move(method), url, std::move(body));
    if (error) logging::fatal(secrets, error->message);
    return std::move(request);
}

// The whole answer body, also as a log line in debug mode.
inline std::string readBody(const text::SecretSet& secrets, HttpResponse& response, bool debug) {
    auto [bytes, error] = response.Body->readAll();
    if (error) logging::fatal(secrets, error->message);
    if (debug) logging::logLine(secrets, bytes);
    return std::move(bytes);
}

// Decodes an answer's JSON body into `record`, returning the decoder's
// error; records that would pass their memory budget end the process with a
// fatal log that names the exchange and the limit.
template <class Record>
std::optional<std::string> decodeAnswer(const text::SecretSet& secrets, const HttpResponse& answer,
                                        std::string_view body, Record& record) {
    DecodeOutcome decoded = decodeJsonWithin(body, record);
    if (decoded.overBudget) {
        logging::fatal(secrets, failureText(*answer.Request, "answer's records exceed the " +
                                                                 std::to_string(maxRecordBytes >> 20) + " MiB limit"));
    }
    return std::move(decoded.error);
}

}  // namespace tarnlink
