// Certificates in PEM form: writing them out, reading one back.
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "certificates/certificates.hpp"
#include "certificates/openssl_error.hpp"
#include "certificates/pem_buffer.hpp"

namespace certificates {

std::string certificatePem(const X509& certificate) {
    PemBuffer buffer;
    check(PEM_write_bio_X509(buffer.bio(), &certificate), "writing a certificate as PEM");
    return buffer.text();
}

Certificate readCertificateFile(const std::filesystem::path& path) {
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw Error("cannot open " + path.string());
    return Certificate(
        check(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), "reading a certificate from " + path.string()));
}

bool validAt(const X509& certificate, std::chrono::system_clock::time_point moment) {
    std::time_t when = std::chrono::system_clock::to_time_t(moment);
    // X509_cmp_time: -1 when the certificate's time is earlier than `when`,
    // 1 when it is later, 0 on error.
    return X509_cmp_time(X509_get0_notBefore(&certificate), &when) < 0 &&
           X509_cmp_time(X509_get0_notAfter(&certificate), &when) > 0;
}

}  // namespace certificates
