/*
 * Builds the TLS identity for one run: certificateHosts works out the names to certify, and the
 * constructor makes a CA, signs a server certificate with it and writes the CA certificate to a
 * file for clients. A file in a temporary directory made here is removed with the object; one at a
 * path the caller chose stays.
 */
#include "simulator/server_identity.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/file_system.hpp"

namespace tarnsim {
namespace {

using namespace std::chrono_literals;

// From an hour back, for clocks a little behind, to a week ahead: enough
// for any session, short enough that a leaked CA file soon means nothing.
const certificates::Validity validity{-1h, std::chrono::days(7)};

bool isWildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::" || host == "[::]";
}

std::string machineHostName() {
    // Zero-filled, and one byte is held back from gethostname, so a name cut to fit is still
    // terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::filesystem::path makePrivateTemporaryDirectory() {
    // mkdtemp replaces the six X's in place, so this string becomes the real path.
    std::string pattern = (std::filesystem::path(platform::temporaryDirectory()) / "tarnsim-XXXXXX").string();
    // mkdtemp makes it owner-only (0700).
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary directory " + pattern);
    }
    return pattern;
}

}  // namespace

std::vector<std::string> certificateHosts(const std::string& listenHost) {
    std::vector<std::string> hosts;
    const auto addOnce = [&hosts](const std::string& host) {
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    };
    if (isWildcard(listenHost)) {
        addOnce(machineHostName());
    } else if (listenHost.starts_with('[') && listenHost.ends_with(']')) {
        // Certificates carry bare addresses: "[::1]" becomes "::1", which addOnce then keeps from
        // being listed twice.
        addOnce(listenHost.substr(1, listenHost.size() - 2));
    } else {
        addOnce(listenHost);
    }
    for (const char* local : {"localhost", "127.0.0.1", "::1"}) addOnce(local);
    return hosts;
}

ServerIdentity::ServerIdentity(const std::vector<std::string>& hosts, const std::filesystem::path& caFile) {
    const auto authority = certificates::makeAuthority("tarnsim throwaway CA", validity);
    server_ = certificates::makeServerCertificate(authority, hosts, validity);
    if (caFile.empty()) {
        temporaryDirectory_ = makePrivateTemporaryDirectory();
        caFile_ = temporaryDirectory_ / "ca.pem";
    } else {
        // Made absolute so that a later change of working directory does not alter what caFile()
        // names.
        caFile_ = std::filesystem::absolute(caFile);
    }
    try {
        certificates::writeFileAtomically(caFile_, certificates::certificatePem(*authority.certificate), 0644);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the directory is removed here;
        // the error code keeps a failed removal from replacing the original exception.
        std::error_code ignored;
        if (!temporaryDirectory_.empty()) std::filesystem::remove_all(temporaryDirectory_, ignored);
        throw;
    }
}

ServerIdentity::~ServerIdentity() {
    if (temporaryDirectory_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(temporaryDirectory_, ignored);
}

}  // namespace tarnsim
