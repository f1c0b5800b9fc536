/*
 * Works out the user name and password to sign in with, trying one source after another until a
 * password is found. obtainAccount asks for the given password first, then has netrcEntry read and
 * search the file under the host that hostOf takes from the base address, and prompts last. A
 * netrc file that cannot be used ends the search with a problem, while a file that merely lacks a
 * fitting entry lets it go on to the prompt.
 */
#include "tarnci/credentials.hpp"

#include <curl/curl.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "cli/password.hpp"
#include "platform/c_handle.hpp"
#include "tarnci/netrc.hpp"

namespace tarnci {
namespace {

// A netrc file is a few lines; anything far larger is not one.
constexpr std::streamsize largestNetrc = 1 << 20;

using UrlHandle = platform::CHandle<CURLU, curl_url_cleanup>;
using CurlText = platform::CHandle<char, curl_free>;

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content;
    // One byte more than the limit is read, so that the caller can tell a file of exactly 1048576
    // bytes, which is accepted, from a larger one.
    content.resize(static_cast<std::size_t>(largestNetrc) + 1);
    file.read(content.data(), largestNetrc + 1);
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only the bad bit means a read error. gcount then gives the true length.
    if (file.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(file.gcount()));
    return content;
}

// The netrc entry for the base address's host, or the problem with the file.
std::optional<NetrcEntry> netrcEntry(const AccountRequest& request, std::string& problem) {
    const auto content = readSmallFile(request.netrc);
    if (!content) {
        problem = "cannot read the netrc file " + request.netrc;
        return std::nullopt;
    }
    if (content->size() > static_cast<std::size_t>(largestNetrc)) {
        problem = "the netrc file " + request.netrc + " is larger than 1 MiB";
        return std::nullopt;
    }
    NetrcParse parsed = parseNetrc(*content);
    if (!parsed.problem.empty()) {
        problem = "the netrc file " + request.netrc + " is not in netrc format: " + parsed.problem;
        return std::nullopt;
    }
    return findNetrcEntry(parsed.entries, hostOf(request.baseUrl), request.user);
}

}  // namespace

std::string hostOf(const std::string& address) {
    const UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
    // libcurl allocates the host text and leaves it to the caller to free. The returned string is
    // copied from it before `owned` releases it.
    const CurlText owned(host);
    return host;
}

AccountOutcome obtainAccount(const AccountRequest& request) {
    AccountOutcome outcome;
    Account account{.user = request.user, .password = cli::givenPassword(request.userpass, request.passcode)};
    if (account.password.empty() && !request.netrc.empty()) {
        auto entry = netrcEntry(request, outcome.problem);
        if (!outcome.problem.empty()) return outcome;
        // An entry without a password is passed over whole, its login included, so the prompt
        // follows with the user name unchanged.
        if (entry && entry->hasPassword) {
            account.password = entry->password;
            if (account.user.empty()) account.user = entry->login;
        }
    }
    if (account.password.empty()) {
        auto typed = cli::promptForPassword();
        if (!typed) {
            outcome.problem = "userpass: standard input ended before a password was read";
            return outcome;
        }
        account.password = std::move(*typed);
    }
    outcome.account = std::move(account);
    return outcome;
}

}  // namespace tarnci
