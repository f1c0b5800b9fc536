// Steps that every operation shares: building its request, reading the
// answer body and decoding it, each handing back its failure.
#pragma once

#include "tarnlink/private_header.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/operations/client_log.hpp"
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

// An answer's body and the record decoded from it: whole, or in part with
// the decoder's complaint.
template <class Record>
struct RecordAnswer {
    std::string body;
    Record record{};
    std::optional<std::string> complaint;

    // The complaint as the diagnostic of a call whose record still serves.
    std::optional<Error> diagnostic() {
        if (!complaint) return std::nullopt;
        return Error(std::move(*complaint), ErrorKind::Undecodable, 200);
    }
};

// The steps every call that answers with a record takes after its request:
// the exchange's failure, else the body read whole (and logged in debug
// mode), else the record decoded from it; a failure of any step is the
// call's.
template <class Record>
Outcome<RecordAnswer<Record>> readRecord(Outcome<std::unique_ptr<HttpResponse>> answer, const ClientLog& log) {
    if (!answer) return std::move(answer).error();
    auto body = readBody(*answer.value(), log);
    if (!body) return std::move(body).error();
    RecordAnswer<Record> read{std::move(body).value(), Record{}, std::nullopt};
    Decoded decoded = decodeAnswer(*answer.value(), read.body, read.record);
    if (decoded.failure) return std::move(*decoded.failure);
    read.complaint = std::move(decoded.complaint);
    return read;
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
