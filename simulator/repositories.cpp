/*
 * Checks a repository request field by field and, when no field has a complaint, records the name
 * under its owner and builds the address. create() holds the mutex from the checks to the
 * recording, so two simultaneous requests for one name cannot both succeed. Names are compared and
 * stored in lower case, while the address keeps the spelling requested.
 */
#include "simulator/repositories.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

constexpr std::size_t longestName = 50;
constexpr std::size_t longestDescription = 500;
const char* const requiredField = "This field is required.";

using text::appendHex;
using text::HexLetters;
using text::isAsciiAlphanumeric;

std::string tooLong(std::size_t limit, std::size_t length) {
    return "Ensure this value has at most " + std::to_string(limit) + " characters (it has " + std::to_string(length) +
           ").";
}

// For "exe" with the choices prog and lib, the message ends: "exe" is not one of the available
// choices: prog, lib.
std::string notAChoice(const std::string& value, const std::vector<std::string>& choices) {
    std::string list;
    for (const auto& choice : choices) list += (list.empty() ? "" : ", ") + choice;
    return "Select a valid choice. \"" + value + "\" is not one of the available choices: " + list + ".";
}

// At most one complaint comes back: an empty value is reported as missing, not also as a wrong
// choice.
std::vector<std::string> choiceErrors(const std::string& value, const std::vector<std::string>& choices) {
    if (value.empty()) return {requiredField};
    if (std::find(choices.begin(), choices.end(), value) == choices.end()) return {notAChoice(value, choices)};
    return {};
}

std::vector<std::string> descriptionErrors(const std::string& description) {
    if (description.empty()) return {requiredField};
    if (description.size() > longestDescription) return {tooLong(longestDescription, description.size())};
    return {};
}

// A path segment of the repository's address: unreserved characters stay,
// every other byte is written as %XX.
std::string pathSegment(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (isAsciiAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            // The cast keeps bytes from 0x80 up from becoming negative where char is signed. A
            // space, 0x20, comes out as %20.
            appendHex(out, static_cast<unsigned char>(c), 2, HexLetters::Capital);
        }
    }
    return out;
}

}  // namespace

// Reads taken_ without locking, so the caller must hold mutex_; locking here as well would
// deadlock, since std::mutex is not recursive. Several complaints can come back together: a name
// of 51 dashes is both too long and badly begun.
std::vector<std::string> Repositories::nameErrors(const std::string& owner, const std::string& name) const {
    if (name.empty()) return {requiredField};
    std::vector<std::string> errors;
    if (name.size() > longestName) errors.push_back(tooLong(longestName, name.size()));
    const bool allowed =
        std::all_of(name.begin(), name.end(), [](char c) { return isAsciiAlphanumeric(c) || c == '_' || c == '-'; });
    // The first character needs its own test because "-ab" has only allowed characters. Calling
    // front() is valid since an empty name has already returned.
    if (!allowed || !isAsciiAlphanumeric(name.front())) {
        errors.push_back("Use only letters, digits, \"_\" and \"-\", and begin with a letter or digit.");
    }
    // Uses find() because operator[] would add an entry for the owner, even for a request that is
    // then refused.
    const auto owned = taken_.find(owner);
    if (owned != taken_.end() && owned->second.names.contains(text::asciiLowerCase(name))) {
        errors.push_back("You already have a repository named \"" + name + "\".");
    }
    return errors;
}

RepositoryOutcome Repositories::create(const std::string& owner, const RepositoryRequest& request,
                                       const std::string& origin) {
    const std::lock_guard lock(mutex_);
    RepositoryOutcome outcome;
    outcome.nameErrors = nameErrors(owner, request.name);
    outcome.repotypeErrors = choiceErrors(request.repotype, {"prog", "lib"});
    outcome.visibilityErrors = choiceErrors(request.visibility, {"public", "unlisted", "private"});
    outcome.descriptionErrors = descriptionErrors(request.description);
    // All four checks have run by now, so a refusal lists the complaints of every field at once.
    outcome.refused = !outcome.nameErrors.empty() || !outcome.repotypeErrors.empty() ||
                      !outcome.visibilityErrors.empty() || !outcome.descriptionErrors.empty();
    if (!outcome.refused) {
        // Creates the owner's entry on the first success.
        Owned& owned = taken_[owner];
        const std::string name = text::asciiLowerCase(request.name);
        owned.names.insert(name);
        owned.order.push_back(name);
        // The 1001st name pushes out the oldest, leaving 1000. It must leave names before order,
        // because order.front() supplies the key. The set and the queue stay in step because
        // nameErrors() refuses a name already held, so no name is queued twice.
        if (owned.order.size() > repositoriesPerAccount) {
            owned.names.erase(owned.order.front());
            owned.order.pop_front();
        }
        // The name goes in unencoded: the characters it may hold all stand for themselves in a
        // path. The owner has had no such check here.
        outcome.url = origin + "/users/" + pathSegment(owner) + "/code/" + request.name + "/";
    }
    return outcome;
}

}  // namespace tarnsim
