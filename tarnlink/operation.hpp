// Steps that every operation shares: building its request, reading the
// answer body and decoding it, each handing back its failure.
#pragma once

#include <new>
#include <string>

#include "tarnlink/client_log.hpp"
#include "tarnlink/exchange.hpp"
#include "tarnlink/http_message.hpp"
#include "tarnlink/json_decode.hpp"
#include "tarnlink/outcome.hpp"

namespace tarnlink {

inline Outcome<HttpRequest> buildRequest(std::string method, const std::string& url, std::string body = {}) {
    auto [request, error] = newRequest(std::move(method), url, std::move(body));
    if (error) return std::move(*error);
    return std::move(request);
}

// The whole answer body, also as a debug log line.
inline Outcome<std::string> readBody(HttpResponse& response, const ClientLog& log) {
    auto [bytes, error] = response.Body->readAll();
    if (error) return std::move(*error);
    log.debugLine(bytes);
    return std::move(bytes);
}

// What decoding an answer's JSON body gave: the decoder's complaint, or a
// failure when the records would pass their memory budget.
struct Decoded {
    std::optional<std::string> complaint;
    std::optional<Error> failure;
};

template <class Record>
Decoded decodeAnswer(const HttpResponse& answer, std::string_view body, Record& record) {
    DecodeOutcome decoded = decodeJsonWithin(body, record);
    if (decoded.overBudget) {
        return {std::nullopt, Error{failureText(*answer.Request, "answer's records exceed the " +
                                                                     std::to_string(maxRecordBytes >> 20) + " MiB limit"),
                                    ErrorKind::LimitExceeded}};
    }
    return {std::move(decoded.error), std::nullopt};
}

// Runs a returning call's work; a failed allocation becomes an OutOfMemory
// error instead of an exception that crosses the library's interface. Its
// message needs no allocation.
template <class T, class Work>
Outcome<T> guarded(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Error{"out of memory", ErrorKind::OutOfMemory};
    }
}

}  // namespace tarnlink
