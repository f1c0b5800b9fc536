// Repository creation: the checks a service makes on a new repository, and
// the repositories created so far (per user, for the life of the simulator).
//
// Thread-safe: the server answers requests on several threads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnsim {

struct RepositoryRequest {
    std::string name{};
    std::string description{};
    std::string visibility{};
    std::string repotype{};
};

// The answer to a creation request: the new repository's address, or the
// complaints field by field.
struct RepositoryOutcome {
    bool refused = false;
    std::string url{};
    std::vector<std::string> nameErrors{};
    std::vector<std::string> repotypeErrors{};
    std::vector<std::string> visibilityErrors{};
    std::vector<std::string> descriptionErrors{};
};

class Repositories {
public:
    // Creates the repository for `owner` unless a check fails:
    //   name         required; at most 50 characters; letters, digits, "_"
    //                and "-" only, starting with a letter or digit; not one of
    //                the owner's repositories already (letter case ignored)
    //   description  required; at most 500 characters
    //   visibility   "public", "unlisted" or "private"
    //   repotype     "prog" or "lib"
    // On success the address is `origin` + "/users/" + owner + "/code/" + name + "/",
    // the owner percent-encoded.
    RepositoryOutcome create(const std::string& owner, const RepositoryRequest& request, const std::string& origin);

private:
    std::vector<std::string> nameErrors(const std::string& owner, const std::string& name) const;

    mutable std::mutex mutex_;
    // Per owner, the names taken, in lower case.
    std::map<std::string, std::set<std::string>> taken_;
};

}  // namespace tarnsim
