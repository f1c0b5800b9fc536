// Compile task requests: start, status and cancel.
#include "logging/log.hpp"
#include "tarnlink/form.hpp"
#include "tarnlink/json_decode.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/tarnlink.hpp"
#include "tarnlink/value_dump.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {
namespace {

// A repository address begins exactly with one of these schemes.
bool isRepositoryAddress(const std::string& prog) {
    return prog.starts_with("https://") || prog.starts_with("http://");
}

}  // namespace

// Sends the form, reads the body and decodes it into a Response. Failures end in logging::fatal,
// so the error half of the returned pair is empty.
std::tuple<std::unique_ptr<Response>, std::optional<Error>> Client::CompileStart(const std::string& platform,
                                                                                 const std::string& prog) {
    FormFields fields;
    fields.add("platform", platform);
    // Kept in the client beyond this call, because the later download adds "repomode" to its query
    // when it is set.
    repoMode = isRepositoryAddress(prog);
    fields.add(repoMode ? "repo" : "program", prog);
    // A repository address may carry a password: the request sends it, the
    // lines show it as "***". A program name is no address.
    if (prog.find("://") != std::string::npos) learnAddress(prog);
    // Comes after learnAddress(), so that a password in the address is already among the secrets
    // when the fields are logged.
    if (debug) logging::logLine(*secrets, fields.dump());

    auto answer = postForm("tasks/compiler/start/", fields.encode());
    std::string body = readBody(*secrets, *answer, debug);

    auto response = std::make_unique<Response>();
    // Logs both the raw body and whatever was decoded before ending, so that the two can be
    // compared.
    if (auto decodeError = decodeAnswer(*secrets, *answer, body, *response)) {
        logging::logLine(*secrets, body);
        logging::logLineFrom(*secrets, [&response](const logging::PieceSink& sink) { dumpValueTo(*response, sink); });
        logging::fatal(*secrets, *decodeError);
    }
    // This is the code inside the JSON answer; the HTTP status was already checked in
    // clientAuthDo().
    if (response->Code != 200) logging::fatal(*secrets, body);
    return {std::move(response), std::nullopt};
}

std::tuple<std::unique_ptr<Response>, std::optional<Error>> Client::CompileStatus(const std::string& taskId) {
    // The task id goes into the path as it is, without encoding.
    HttpRequest request = buildRequest(*secrets, "GET", url + "tasks/compiler/output/" + taskId);
    auto [answer, error] = clientAuthDo(std::move(request));
    if (error) logging::fatal(*secrets, error->message);

    std::string body = readBody(*secrets, *answer, debug);

    auto response = std::make_unique<Response>();
    // Unlike in CompileStart(), a decode error is only logged here; the Code test below then
    // decides on what was filled in.
    if (auto decodeError = decodeAnswer(*secrets, *answer, body, *response)) logging::logLine(*secrets, *decodeError);
    if (response->Code != 200) {
        logging::fatalFrom(*secrets, [&response](const logging::PieceSink& sink) { dumpValueTo(*response, sink); });
    }
    return {std::move(response), std::nullopt};
}

std::optional<Error> Client::CompileCancel(const std::string& taskId) {
    FormFields fields;
    fields.add("task_id", taskId);
    // A failed exchange or an HTTP status other than 200 ends in fatal inside this call. The
    // answer's body is not read, so the empty result says nothing about the code in it.
    postForm("tasks/compiler/cancel/", fields.encode());
    return std::nullopt;
}

}  // namespace tarnlink
