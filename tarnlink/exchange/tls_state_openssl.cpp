#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <string>

#include "tarnlink/exchange/tls_state.hpp"

namespace tarnlink {
namespace {

// The SSL object libcurl hands out may be read only with the OpenSSL that
// made it. libcurl may run on another TLS library than the one this library
// was linked with (LibreSSL beside OpenSSL 3, say), so its TLS library's
// name and version ("OpenSSL/3.0.19") must be this OpenSSL's. Decided once.
bool curlUsesOurOpenSsl() {
    static const bool same = [] {
        const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
        return curl && curl->ssl_version &&
               curl->ssl_version == "OpenSSL/" + std::string(OpenSSL_version(OPENSSL_VERSION_STRING));
    }();
    return same;
}

}  // namespace

// Elsewhere the version and cipher stay empty, as without OpenSSL.
std::unique_ptr<TlsState> tlsState(CURL* easy) {
    auto tls = std::make_unique<TlsState>();
    curl_tlssessioninfo* session = nullptr;
    if (curlUsesOurOpenSsl() && curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session &&
        session->backend == CURLSSLBACKEND_OPENSSL && session->internals) {
        auto* ssl = static_cast<SSL*>(session->internals);
        tls->version = SSL_get_version(ssl);
        tls->cipher = SSL_get_cipher_name(ssl);
    }
    return tls;
}

}  // namespace tarnlink
