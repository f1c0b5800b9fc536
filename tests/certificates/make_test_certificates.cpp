// make_test_certificates DIR
//
// Writes the throwaway TLS material of the test suite into DIR:
//   ca.pem, ca.key            the CA the TLS tests trust (through SSL_CERT_FILE)
//   server.pem, server.key    the fake service's certificate, signed by that
//                             CA, for DNS:localhost and IP:127.0.0.1
//   other_ca.pem              an unrelated CA, for "untrusted server" tests
//   expired.pem, expired.key  signed by the CA, for localhost and 127.0.0.1,
//                             but its validity ended yesterday
//   wronghost.pem, wronghost.key
//                             signed by the CA and valid, but only for
//                             DNS:wrong-host.invalid
// Does nothing while all of them are there and the CA stays valid for another
// week, so repeated test runs keep one set. Keys are owner-only (0600).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "certificates/certificates.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using days = std::chrono::days;

constexpr mode_t publicMode = 0644;
constexpr mode_t privateMode = 0600;

const std::vector<std::string> allFiles = {"ca.pem",      "ca.key",        "server.pem",
                                           "server.key",  "other_ca.pem",  "expired.pem",
                                           "expired.key", "wronghost.pem", "wronghost.key"};
const std::vector<std::string> localHost = {"localhost", "127.0.0.1"};

// A month of validity, starting an hour back so a clock a little behind
// still accepts it; renewed when less than a week is left.
const certificates::Validity current{-1h, days(30)};
const auto renewalMargin = days(7);
const certificates::Validity endedYesterday{-days(2), -days(1)};

bool upToDate(const fs::path& dir) {
    for (const auto& name : allFiles) {
        std::error_code error;
        if (fs::file_size(dir / name, error) == 0 || error) return false;
    }
    try {
        const auto authority = certificates::readCertificateFile(dir / "ca.pem");
        return certificates::validAt(*authority, std::chrono::system_clock::now() + renewalMargin);
    } catch (const certificates::Error&) {
        return false;
    }
}

void writeIdentity(const fs::path& dir, const std::string& stem, const certificates::Identity& identity) {
    certificates::writeFileAtomically(dir / (stem + ".key"), certificates::privateKeyPem(*identity.key), privateMode);
    certificates::writeFileAtomically(dir / (stem + ".pem"), certificates::certificatePem(*identity.certificate),
                                      publicMode);
}

void makeAll(const fs::path& dir) {
    fs::create_directories(dir);
    // Without ca.pem the set counts as incomplete, so a run interrupted
    // halfway is redone in full next time; ca.pem is written last.
    fs::remove(dir / "ca.pem");

    const auto authority = certificates::makeAuthority("Tarn Test CA", current);
    const auto unrelated = certificates::makeAuthority("Tarn Unrelated Test CA", current);
    writeIdentity(dir, "server", certificates::makeServerCertificate(authority, localHost, current));
    writeIdentity(dir, "expired", certificates::makeServerCertificate(authority, localHost, endedYesterday));
    writeIdentity(dir, "wronghost", certificates::makeServerCertificate(authority, {"wrong-host.invalid"}, current));
    certificates::writeFileAtomically(dir / "other_ca.pem", certificates::certificatePem(*unrelated.certificate),
                                      publicMode);
    certificates::writeFileAtomically(dir / "ca.key", certificates::privateKeyPem(*authority.key), privateMode);
    certificates::writeFileAtomically(dir / "ca.pem", certificates::certificatePem(*authority.certificate), publicMode);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    try {
        if (!upToDate(dir)) makeAll(dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
