// Repository creation request.
#include "tarnlink/client_log.hpp"
#include "tarnlink/form.hpp"
#include "tarnlink/json_decode.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/tarnlink.hpp"
#include "tarnlink/value_dump.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {

// Does the work for both public calls below. A failed request, an unreadable body or a decoding
// failure ends it with an error; a mere complaint from decoding still returns the response, with
// the complaint beside it as a diagnostic.
Outcome<RepoResponse> Client::createRepository(const std::string& name, const std::string& description,
                                               const std::string& visibility, const std::string& repotype,
                                               const ClientLog& log, const CallOptions& options) {
    FormFields fields;
    fields.add("name", name);
    fields.add("description", description);
    fields.add("visibility", visibility);
    fields.add("repotype", repotype);
    log.debugLine(fields.dump());

    auto answer = postForm("repo/", fields.encode(), log, options);
    if (!answer) return std::move(answer).error();
    auto body = readBody(*answer.value(), log);
    if (!body) return std::move(body).error();

    RepoResponse response;
    Decoded decoded = decodeAnswer(*answer.value(), body.value(), response);
    // A failure leaves no response to return, so it is tested before the response is logged; the
    // complaint is turned into a diagnostic only after that.
    if (decoded.failure) return std::move(*decoded.failure);
    log.debugLineFrom([&response](const LogPieceSink& sink) { dumpValueTo(response, sink); });
    std::optional<Error> diagnostic;
    if (decoded.complaint) diagnostic.emplace(std::move(*decoded.complaint), ErrorKind::Undecodable, 200);
    return {std::move(response), std::move(diagnostic)};
}

Outcome<RepoResponse> Client::CreateRepository(const std::string& name, const std::string& description,
                                               const std::string& visibility, const std::string& repotype,
                                               const CallOptions& options) {
    return guarded<RepoResponse>(
        [&] { return createRepository(name, description, visibility, repotype, callLog(), options); });
}

std::tuple<std::unique_ptr<RepoResponse>, std::optional<Error>> Client::RepositoryCreate(const std::string& name,
                                                                                         const std::string& description,
                                                                                         const std::string& visibility,
                                                                                         const std::string& repotype) {
    // One log serves the whole call, so the request and a failure reported by fail go to the same
    // place.
    const ClientLog log = operationLog();
    auto created = createRepository(name, description, visibility, repotype, log, {});
    // Control must not come back from fail, because the lines below read the value that a failed
    // outcome does not hold.
    if (!created) fail(created.error(), log);
    // The diagnostic is copied out first, as the next line moves the value out of created.
    std::optional<Error> diagnostic = created.diagnostic();
    return {std::make_unique<RepoResponse>(std::move(created).value()), std::move(diagnostic)};
}

}  // namespace tarnlink
