// Compile task requests: start, status and cancel.
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/json/value_dump.hpp"
#include "tarnlink/operations/client_log.hpp"
#include "tarnlink/operations/form.hpp"
#include "tarnlink/operations/operation.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {
namespace {

// A repository address begins exactly with one of these schemes.
bool isRepositoryAddress(const std::string& prog) {
    return prog.starts_with("https://") || prog.starts_with("http://");
}

// A refused compile answer: its record's dump is the line logged for it.
Error refusedWithRecord(Response&& response) {
    Error error(std::string(), ErrorKind::Refused, 200);
    // Copied out first, because the next line moves the response into the shared record.
    error.serviceCode = response.Code;
    error.record = std::make_shared<const Response>(std::move(response));
    return error;
}

}  // namespace

// Two codes decide the result. An HTTP status other than 200 already comes back from postForm as
// an error, so past readRecord the 200 put into each Error is the HTTP status, while Code is the
// service's own verdict from the JSON body.
Outcome<Response> Client::startCompile(const std::string& platform, const std::string& prog, const ClientLog& log,
                                       const CallOptions& options) {
    FormFields fields;
    fields.add("platform", platform);
    // Kept in the client, not just in this form: downloadBinary reads it later to decide whether
    // to send "repomode". Each start overwrites it, even one that then fails, so a download
    // follows the mode of the client's latest start.
    repoMode = isRepositoryAddress(prog);
    fields.add(repoMode ? "repo" : "program", prog);
    // A repository address may carry a password: the request sends it, the
    // lines show it as "***". A program name is no address.
    if (prog.find("://") != std::string::npos) learnAddress(prog);
    // Must stay after learnAddress, since the log hides only the secrets known when the line is
    // written.
    log.debugLine(fields.dump());

    auto read = readRecord<Response>(postForm("tasks/compiler/start/", fields.encode(), log, options), log);
    if (!read) return std::move(read).error();
    RecordAnswer<Response>& answer = read.value();
    // Tested before Code, so a body that did not decode is reported as Undecodable whatever Code
    // its record holds.
    if (answer.complaint) {
        // The programs log the body, the record's dump and the complaint.
        Error error(std::move(*answer.complaint), ErrorKind::Undecodable, 200);
        // The body and the partly decoded record travel with the error, because CompileStart logs
        // both.
        error.body = std::move(answer.body);
        error.record = std::make_shared<const Response>(std::move(answer.record));
        return error;
    }
    if (answer.record.Code != 200) {
        // The body is the line logged for it.
        Error error(std::move(answer.body), ErrorKind::Refused, 200);
        error.serviceCode = answer.record.Code;
        return error;
    }
    return std::move(answer.record);
}

// Unlike startCompile, a decoding complaint is no failure here. It goes back as the outcome's
// diagnostic, beside either the record or the refusal, so callers have to look at it separately.
Outcome<Response> Client::fetchStatus(const std::string& taskId, const ClientLog& log, const CallOptions& options) {
    auto request = buildRequest("GET", url + "tasks/compiler/output/" + taskId);
    if (!request) return std::move(request).error();
    auto read = readRecord<Response>(clientAuthDo(std::move(request.value()), log, options), log);
    if (!read) return std::move(read).error();
    RecordAnswer<Response>& answer = read.value();
    // A record decoded in part still serves: the complaint goes along.
    std::optional<Error> diagnostic = answer.diagnostic();
    if (answer.record.Code != 200) return {refusedWithRecord(std::move(answer.record)), std::move(diagnostic)};
    return {std::move(answer.record), std::move(diagnostic)};
}

// Success means only that the request was answered with HTTP status 200. The answer's body is not
// read here, so a code inside it would go unnoticed.
Outcome<CancelSent> Client::cancelCompile(const std::string& taskId, const ClientLog& log,
                                          const CallOptions& options) {
    FormFields fields;
    fields.add("task_id", taskId);
    auto answer = postForm("tasks/compiler/cancel/", fields.encode(), log, options);
    if (!answer) return std::move(answer).error();
    return CancelSent{};
}

// ---- Returning calls.

Outcome<Response> Client::StartCompile(const std::string& platform, const std::string& prog,
                                       const CallOptions& options) {
    // The returning calls take callLog, which drops the lines when no callback is set, where
    // operationLog would write them to standard error.
    return guarded<Response>([&] { return startCompile(platform, prog, callLog(), options); });
}

Outcome<Response> Client::FetchStatus(const std::string& taskId, const CallOptions& options) {
    return guarded<Response>([&] { return fetchStatus(taskId, callLog(), options); });
}

Outcome<CancelSent> Client::CancelCompile(const std::string& taskId, const CallOptions& options) {
    return guarded<CancelSent>([&] { return cancelCompile(taskId, callLog(), options); });
}

// ---- The programs' operations.

std::tuple<std::unique_ptr<Response>, std::optional<Error>> Client::CompileStart(const std::string& platform,
                                                                                 const std::string& prog) {
    const ClientLog log = operationLog();
    auto started = startCompile(platform, prog, log, {});
    if (!started) {
        const Error& error = started.error();
        // Three lines are logged in this case: the body, the record's dump, and last the
        // complaint, which is the error's message and is written by fail.
        if (error.kind == ErrorKind::Undecodable && error.record) {
            log.line(LogLevel::Info, error.body);
            log.lineFrom(LogLevel::Info, [&error](const LogPieceSink& sink) { dumpValueTo(*error.record, sink); });
        }
        // The value is taken below without another check, so this relies on fail not returning.
        fail(error, log);
    }
    return {std::make_unique<Response>(std::move(started).value()), std::nullopt};
}

std::tuple<std::unique_ptr<Response>, std::optional<Error>> Client::CompileStatus(const std::string& taskId) {
    const ClientLog log = operationLog();
    auto status = fetchStatus(taskId, log, {});
    // Logged before the failure check, because fail gets only the error and a refused status would
    // otherwise lose its diagnostic.
    if (status.diagnostic()) log.line(LogLevel::Info, status.diagnostic()->message);
    if (!status) fail(status.error(), log);
    return {std::make_unique<Response>(std::move(status).value()), std::nullopt};
}

std::optional<Error> Client::CompileCancel(const std::string& taskId) {
    const ClientLog log = operationLog();
    auto cancelled = cancelCompile(taskId, log, {});
    // Failures leave through fail, so the optional handed back is always empty.
    if (!cancelled) fail(cancelled.error(), log);
    return std::nullopt;
}

}  // namespace tarnlink
