#include "tarnlink/exchange/trust_store.hpp"

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tarnlink {
namespace {

// Bundles, most common layout first: Debian, Ubuntu and Arch; Fedora and
// RHEL (the old name, then the one ca-trust extracts); SUSE; Alpine (and the
// BSDs' layout).
constexpr std::array<std::string_view, 5> bundleNames = {
    "etc/ssl/certs/ca-certificates.crt",
    "etc/pki/tls/certs/ca-bundle.crt",
    "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "etc/ssl/ca-bundle.pem",
    "etc/ssl/cert.pem",
};

// Directories of single certificates under their hashed names: Debian, SUSE
// and Alpine keep them in /etc/ssl/certs, RHEL in /etc/pki/tls/certs.
constexpr std::array<std::string_view, 2> directoryNames = {
    "etc/ssl/certs",
    "etc/pki/tls/certs",
};

// A bundle counts when it is a regular file (through links) that holds
// something: an empty file or a dangling link trusts nobody.
bool usableBundle(const std::filesystem::path& name) {
    std::error_code error;
    return std::filesystem::is_regular_file(name, error) && std::filesystem::file_size(name, error) > 0 && !error;
}

bool usableDirectory(const std::filesystem::path& name) {
    std::error_code error;
    return std::filesystem::is_directory(name, error);
}

bool environmentNames(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// libcurl over OpenSSL (the release builds' static one) that was built
// without a CA file or directory: it would otherwise verify against nothing.
bool libcurlNamesNoStore(CURL* easy) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->ssl_version == nullptr) return false;
    if (std::string_view(info->ssl_version).substr(0, 8) != "OpenSSL/") return false;
    char* file = nullptr;
    char* directory = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &file) != CURLE_OK) return false;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) != CURLE_OK) return false;
    return file == nullptr && directory == nullptr;
}

}  // namespace

TrustStore findTrustStore(const std::filesystem::path& root) {
    TrustStore store;
    for (std::string_view name : bundleNames) {
        std::filesystem::path candidate = root / name;
        if (usableBundle(candidate)) {
            store.file = candidate.string();
            break;
        }
    }
    for (std::string_view name : directoryNames) {
        std::filesystem::path candidate = root / name;
        if (usableDirectory(candidate)) {
            store.directory = candidate.string();
            break;
        }
    }
    return store;
}

std::optional<TrustStore> systemTrustStoreFor(CURL* easy) {
    if (environmentNames("SSL_CERT_FILE") || environmentNames("SSL_CERT_DIR")) return std::nullopt;
    if (!libcurlNamesNoStore(easy)) return std::nullopt;
    // The system's store does not change while the program runs.
    static const TrustStore found = findTrustStore("/");
    return found;
}

}  // namespace tarnlink
