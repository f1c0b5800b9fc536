#include "certificates/openssl_error.hpp"

#include <openssl/err.h>

#include "certificates/certificates.hpp"

namespace certificates {

void throwOpenSslError(const std::string& step) {
    std::string message = step + " failed";
    while (const unsigned long code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    throw Error(message);
}

}  // namespace certificates
