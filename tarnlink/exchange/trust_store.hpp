#pragma once

#include "tarnlink/private_header.hpp"

// The system's CA certificates for a libcurl that names none of its own: the
// self-contained programs carry a static OpenSSL that would look only in the
// directory it was built for, so they find the store of the system they run
// on among the layouts Linux distributions use.

#include <curl/curl.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tarnlink {

struct TrustStore {
    std::string file;       // a PEM bundle, or empty
    std::string directory;  // a directory of certificates, or empty
};

// The first bundle and the first directory of the known layouts that exist
// under `root` ("/" on a running system), as absolute names under root.
// Nothing found gives a store with both names empty.
TrustStore findTrustStore(const std::filesystem::path& root);

// The store to name for a transfer on `easy`: the system's, when the
// environment names none (SSL_CERT_FILE, SSL_CERT_DIR) and this libcurl uses
// OpenSSL with no CA file or directory built in. Otherwise nothing: the
// environment's names or libcurl's own store apply.
std::optional<TrustStore> systemTrustStoreFor(CURL* easy);

}  // namespace tarnlink
