// Repository creation request.
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/json/value_dump.hpp"
#include "tarnlink/operations/client_log.hpp"
#include "tarnlink/operations/form.hpp"
#include "tarnlink/operations/operation.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {

// Shared body of both public calls: it reports failure through the Outcome and leaves each caller
// to decide what to do with it. Empty arguments are still sent, as "description=" for example.
Outcome<RepoResponse> Client::createRepository(const std::string& name, const std::string& description,
                                               const std::string& visibility, const std::string& repotype,
                                               const ClientLog& log, const CallOptions& options) {
    FormFields fields;
    fields.add("name", name);
    fields.add("description", description);
    fields.add("visibility", visibility);
    fields.add("repotype", repotype);
    log.debugLine(fields.dump());

    // One check covers the exchange, the body read and the memory budget. A decoder complaint does
    // not fail here; it travels inside the answer.
    auto read = readRecord<RepoResponse>(postForm("repo/", fields.encode(), log, options), log);
    if (!read) return std::move(read).error();
    RecordAnswer<RepoResponse>& answer = read.value();
    // Must come before the return below, which moves the record out.
    log.debugLineFrom([&answer](const LogPieceSink& sink) { dumpValueTo(answer.record, sink); });
    return {std::move(answer.record), answer.diagnostic()};
}

Outcome<RepoResponse> Client::CreateRepository(const std::string& name, const std::string& description,
                                               const std::string& visibility, const std::string& repotype,
                                               const CallOptions& options) {
    // callLog() is called inside the lambda, so an allocation that fails there is also turned into
    // an OutOfMemory error.
    return guarded<RepoResponse>(
        [&] { return createRepository(name, description, visibility, repotype, callLog(), options); });
}

std::tuple<std::unique_ptr<RepoResponse>, std::optional<Error>> Client::RepositoryCreate(const std::string& name,
                                                                                         const std::string& description,
                                                                                         const std::string& visibility,
                                                                                         const std::string& repotype) {
    const ClientLog log = operationLog();
    auto created = createRepository(name, description, visibility, repotype, log, {});
    // The value is taken below without another check, so this relies on fail not returning.
    if (!created) fail(created.error(), log);
    // Copied out first, because the next line gives up created as an rvalue to move the record
    // onto the heap.
    std::optional<Error> diagnostic = created.diagnostic();
    return {std::make_unique<RepoResponse>(std::move(created).value()), std::move(diagnostic)};
}

}  // namespace tarnlink
