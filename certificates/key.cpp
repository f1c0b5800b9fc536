// P-256 key pairs and their PEM form.
#include <openssl/bio.h>
#include <openssl/pem.h>

#include "certificates/certificates.hpp"
#include "certificates/openssl_error.hpp"
#include "certificates/pem_buffer.hpp"

namespace certificates {

Key makeKey() {
    return Key(check(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), "making a P-256 key"));
}

std::string privateKeyPem(const EVP_PKEY& key) {
    PemBuffer buffer;
    check(PEM_write_bio_PrivateKey(buffer.bio(), &key, nullptr, nullptr, 0, nullptr, nullptr),
          "writing a private key as PEM");
    return buffer.text();
}

}  // namespace certificates
