/*
 * Reads the negotiated protocol version and cipher name from a transfer's OpenSSL session, leaving
 * a fresh TlsState untouched when there is no session or libcurl runs on another TLS backend.
 */
#include <openssl/ssl.h>

#include "tarnlink/tls_state.hpp"

namespace tarnlink {

std::unique_ptr<TlsState> tlsState(CURL* easy) {
    auto tls = std::make_unique<TlsState>();
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &session) == CURLE_OK && session &&
        session->backend == CURLSSLBACKEND_OPENSSL && session->internals) {
        auto* ssl = static_cast<SSL*>(session->internals);
        tls->version = SSL_get_version(ssl);
        tls->cipher = SSL_get_cipher_name(ssl);
    }
    return tls;
}

}  // namespace tarnlink
