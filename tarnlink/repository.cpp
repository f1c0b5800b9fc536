// Repository creation request.
#include "logging/log.hpp"
#include "tarnlink/form.hpp"
#include "tarnlink/json_decode.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/tarnlink.hpp"
#include "tarnlink/value_dump.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {

std::tuple<std::unique_ptr<RepoResponse>, std::optional<Error>> Client::RepositoryCreate(const std::string& name,
                                                                                         const std::string& description,
                                                                                         const std::string& visibility,
                                                                                         const std::string& repotype) {
    FormFields fields;
    fields.add("name", name);
    fields.add("description", description);
    fields.add("visibility", visibility);
    fields.add("repotype", repotype);
    if (debug) logging::logLine(*secrets, fields.dump());

    auto answer = postForm("repo/", fields.encode());
    std::string body = readBody(*secrets, *answer, debug);

    auto response = std::make_unique<RepoResponse>();
    std::optional<std::string> decodeError = decodeAnswer(*secrets, *answer, body, *response);
    if (debug) {
        logging::logLineFrom(*secrets, [&response](const logging::PieceSink& sink) { dumpValueTo(*response, sink); });
    }
    if (decodeError) return {std::move(response), Error{std::move(*decodeError)}};
    return {std::move(response), std::nullopt};
}

}  // namespace tarnlink
