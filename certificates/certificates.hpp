// Throwaway TLS material made with OpenSSL's API: a certificate authority and
// the server certificates it signs, all on P-256 keys.
//
// tarnsim makes a fresh authority and a server certificate at every start,
// and the test suite's make_test_certificates writes a set of them to files;
// both go through this one implementation.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/c_handle.hpp"

namespace certificates {

using Key = platform::CHandle<EVP_PKEY, EVP_PKEY_free>;
using Certificate = platform::CHandle<X509, X509_free>;

// A certificate together with the private key of its subject.
struct Identity {
    Certificate certificate;
    Key key;
};

// The validity period, as offsets from the moment the certificate is made.
// A negative offset lies in the past, so a period can also be over already.
struct Validity {
    std::chrono::seconds notBefore;
    std::chrono::seconds notAfter;
};

// An OpenSSL call failed; the message names the step and OpenSSL's reasons.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new P-256 key pair.
Key makeKey();

// A self-signed CA certificate named `commonName`, allowed to sign server
// certificates only (path length 0).
Identity makeAuthority(const std::string& commonName, Validity validity);

// A TLS server certificate signed by `authority`, valid for `hosts`: texts
// that parse as IPv4 or IPv6 addresses become IP address names, the others
// DNS names. The first host is also the subject's common name.
// Throws std::invalid_argument when `hosts` is empty.
Identity makeServerCertificate(const Identity& authority, const std::vector<std::string>& hosts, Validity validity);

// PEM texts ("-----BEGIN CERTIFICATE-----", "-----BEGIN PRIVATE KEY-----").
std::string certificatePem(const X509& certificate);
std::string privateKeyPem(const EVP_PKEY& key);

// The first certificate of a PEM file; throws Error when there is none.
Certificate readCertificateFile(const std::filesystem::path& path);

// True when `certificate` is still valid at `moment`.
bool validAt(const X509& certificate, std::chrono::system_clock::time_point moment);

// Writes `content` to `path` through a temporary file in the same directory
// that is renamed over it at the end, so readers never see a partial file.
// The file gets exactly the permission bits `mode`. Throws
// std::system_error when a step fails.
void writeFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode);

}  // namespace certificates
