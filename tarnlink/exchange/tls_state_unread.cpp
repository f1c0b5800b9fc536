#include "tarnlink/exchange/tls_state.hpp"

namespace tarnlink {

// Without OpenSSL the TLS library's own records cannot be read: the answer
// still shows that it came over TLS, with the version and cipher left empty.
std::unique_ptr<TlsState> tlsState(CURL*) {
    return std::make_unique<TlsState>();
}

}  // namespace tarnlink
