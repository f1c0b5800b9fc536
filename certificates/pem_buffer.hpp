// A memory BIO that collects PEM text.
#pragma once

#include <openssl/bio.h>

#include <memory>
#include <string>

#include "certificates/openssl_error.hpp"
#include "platform/c_handle.hpp"

namespace certificates {

class PemBuffer {
public:
    PemBuffer() : bio_(check(BIO_new(BIO_s_mem()), "making a memory buffer")) {}

    BIO* bio() const { return bio_.get(); }

    std::string text() const {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio_.get(), &data);
        return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
    }

private:
    platform::CHandle<BIO, BIO_free> bio_;
};

}  // namespace certificates
