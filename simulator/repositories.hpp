// Repository creation: the checks a service makes on a new repository, and
// the repositories created so far, per user. Each account keeps at most
// repositoriesPerAccount names; beyond that its own oldest are forgotten
// (their names are free again), never another account's, so that no
// account's requests make the simulator grow for ever.
//
// Thread-safe: the server answers requests on several threads.
#pragma once

#include <cstddef>
#include <deque>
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
    static constexpr std::size_t repositoriesPerAccount = 1000;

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
    struct Owned {
        std::set<std::string> names;    // in lower case
        std::deque<std::string> order;  // the same, oldest first
    };
    // Per owner, the names taken.
    std::map<std::string, Owned> taken_;
};

}  // namespace tarnsim
