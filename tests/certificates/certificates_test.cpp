// The certificate library and the test suite's TLS material: what a TLS
// client's verification says about each certificate, key pairing, file
// modes, and when make_test_certificates renews the set.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "certificates/certificates.hpp"
#include "support/case_name.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path certDir = TARN_TEST_CERT_DIR;
const fs::path makerPath = MAKE_TEST_CERTIFICATES_PATH;
// Offsets from the moment a certificate is made: valid since an hour ago, for one more day. The
// hour back keeps a fresh certificate valid even if the clock reading used for a check is slightly
// older.
const certificates::Validity aDay{-1h, std::chrono::days(1)};

struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// What a TLS client's verification says about `certificate` for `host`,
// trusting `authority` alone: X509_V_OK or the first error.
int verify(X509& certificate, X509& authority, const std::string& host) {
    const std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    // The store takes its own reference, so the caller still owns the authority.
    X509_STORE_add_cert(store.get(), &authority);
    // Declared after the store because the context uses it without owning it; destruction runs in
    // reverse order, so the context goes first.
    const std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    // The null argument means no intermediate certificates are offered, so the authority must have
    // signed the certificate directly.
    X509_STORE_CTX_init(context.get(), store.get(), &certificate, nullptr);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size());
    }
    // The return value is not needed: without a verify callback the check stops at the first
    // error, and the context keeps its code for the next line.
    X509_verify_cert(context.get());
    return X509_STORE_CTX_get_error(context.get());
}

// Gives null both when the file cannot be opened and when no private key can be read from it, so
// callers have to test the result before using the key.
certificates::Key readKeyFile(const fs::path& path) {
    struct FileClose {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    return certificates::Key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// A file that cannot be opened reads as empty text, just like an empty one; a test that needs the
// file to exist must therefore also check that the text is not empty.
std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

using testsupport::ScratchDirectory;

// ---------------------------------------------------------------------------
// The files of the test suite

struct VerificationCase {
    // Both file names are relative to certDir.
    const char* certificate;
    const char* trusted;
    const char* host;
    // An X509_V_ code, as verify returns it.
    int expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const VerificationCase& c, std::ostream* out) {
    *out << c.certificate << " for " << c.host << " trusting " << c.trusted;
}

class TestCertificateVerification : public testing::TestWithParam<VerificationCase> {};

TEST_P(TestCertificateVerification, ClientVerificationGivesTheExpectedVerdict) {
    const auto& c = GetParam();
    const auto certificate = certificates::readCertificateFile(certDir / c.certificate);
    const auto authority = certificates::readCertificateFile(certDir / c.trusted);
    // The second verify runs only on failure, because GoogleTest evaluates streamed operands only
    // then; it turns the actual code into readable text.
    EXPECT_EQ(verify(*certificate, *authority, c.host), c.expected)
        << c.certificate << " for " << c.host << ": "
        << X509_verify_cert_error_string(verify(*certificate, *authority, c.host));
}

// Apart from the sound cases, each row has one thing wrong. The expired certificate names both
// hosts, so only its dates can fail it. The wronghost certificate fails for an address and for a
// name with different codes, and passes for its own name, which shows that nothing but the host
// was at fault. With other_ca.pem as the only trusted certificate, no issuer is found at all.
INSTANTIATE_TEST_SUITE_P(
    Files, TestCertificateVerification,
    testing::Values(VerificationCase{"server.pem", "ca.pem", "127.0.0.1", X509_V_OK},
                    VerificationCase{"server.pem", "ca.pem", "localhost", X509_V_OK},
                    VerificationCase{"server.pem", "ca.pem", "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH},
                    VerificationCase{"server.pem", "other_ca.pem", "127.0.0.1",
                                     X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
                    VerificationCase{"expired.pem", "ca.pem", "127.0.0.1", X509_V_ERR_CERT_HAS_EXPIRED},
                    VerificationCase{"expired.pem", "ca.pem", "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
                    VerificationCase{"wronghost.pem", "ca.pem", "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
                    VerificationCase{"wronghost.pem", "ca.pem", "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
                    VerificationCase{"wronghost.pem", "ca.pem", "wrong-host.invalid", X509_V_OK}));

TEST(TestCertificateFiles, EachKeyBelongsToItsCertificateAndIsP256) {
    // other_ca is left out because the maker writes no key file for it.
    for (const char* stem : {"ca", "server", "expired", "wronghost"}) {
        const auto certificate = certificates::readCertificateFile(certDir / (std::string(stem) + ".pem"));
        const auto key = readKeyFile(certDir / (std::string(stem) + ".key"));
        ASSERT_NE(key, nullptr) << stem;
        // Compares the public key in the certificate with that of the key file; a stale key beside
        // a renewed certificate would fail here.
        EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1) << stem;
        char group[64] = {};
        ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr), 1) << stem;
        // OpenSSL's name for the curve P-256.
        EXPECT_STREQ(group, "prime256v1") << stem;
    }
}

TEST(TestCertificateFiles, KeysAreOwnerOnlyAndCertificatesReadable) {
    for (const char* name : {"ca.key", "server.key", "expired.key", "wronghost.key"}) {
        // Compared for equality, so one extra permission bit fails the test. For the certificates
        // below only the read bit for others is tested, and the remaining bits are left open.
        EXPECT_EQ(fs::status(certDir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    for (const char* name : {"ca.pem", "server.pem", "other_ca.pem", "expired.pem", "wronghost.pem"}) {
        EXPECT_EQ(fs::status(certDir / name).permissions() & fs::perms::others_read, fs::perms::others_read) << name;
    }
}

TEST(TestCertificateFiles, OnlyTheAuthoritiesMaySign) {
    for (const char* name : {"ca.pem", "other_ca.pem"}) {
        // X509_check_ca has several non-zero results, some of them for old certificates that
        // merely might be authorities. 1 is the one for a certificate whose basic constraints
        // extension marks it as a CA, hence the exact comparison.
        EXPECT_EQ(X509_check_ca(certificates::readCertificateFile(certDir / name).get()), 1) << name;
    }
    for (const char* name : {"server.pem", "expired.pem", "wronghost.pem"}) {
        EXPECT_EQ(X509_check_ca(certificates::readCertificateFile(certDir / name).get()), 0) << name;
    }
}

// ---------------------------------------------------------------------------
// make_test_certificates

const std::vector<std::string> allFiles = {"ca.pem",      "ca.key",        "server.pem",
                                           "server.key",  "other_ca.pem",  "expired.pem",
                                           "expired.key", "wronghost.pem", "wronghost.key"};

// A fatal assertion here leaves only this helper, not the test that called it, so a test carries
// on after a failed run and may report follow-up failures. Such assertions also require a function
// that returns void.
void runMaker(const fs::path& dir) {
    const auto result = testsupport::runProgram(makerPath, {dir.string()});
    ASSERT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, "");
}

TEST(TestMakeTestCertificates, MakesTheWholeSetAndKeepsItOnTheNextRun) {
    const ScratchDirectory temporary;
    // This subdirectory does not exist yet, so the first run also shows that the maker creates its
    // target.
    const fs::path dir = temporary.path() / "certs";
    runMaker(dir);
    std::vector<std::string> first;
    for (const auto& name : allFiles) first.push_back(fileText(dir / name));
    for (std::size_t i = 0; i < allFiles.size(); ++i) EXPECT_FALSE(first[i].empty()) << allFiles[i];

    runMaker(dir);
    // A renewed set would have new keys and certificates, so equal bytes show that the second run
    // left each file alone.
    for (std::size_t i = 0; i < allFiles.size(); ++i) EXPECT_EQ(fileText(dir / allFiles[i]), first[i]) << allFiles[i];
    // Nine is the size of allFiles; a temporary file left behind by an atomic write would raise
    // the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 9) << "no stray temporary files";
}

struct RenewalCase {
    const char* name;
    // Spoils the set in `dir` in one way.
    void (*spoil)(const fs::path& dir);
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RenewalCase& c, std::ostream* out) {
    *out << c.name;
}

class TestMakeTestCertificatesRenewal : public testing::TestWithParam<RenewalCase> {};

TEST_P(TestMakeTestCertificatesRenewal, RenewsTheWholeSet) {
    const ScratchDirectory temporary;
    const fs::path dir = temporary.path();
    runMaker(dir);
    // No case spoils server.pem itself, so a change in it shows that the whole set was renewed and
    // not just the damaged file.
    const std::string oldServer = fileText(dir / "server.pem");
    GetParam().spoil(dir);

    runMaker(dir);
    EXPECT_NE(fileText(dir / "server.pem"), oldServer);
    // Both files are read after the second run: a server certificate signed by the previous CA
    // would fail this verification.
    const auto authority = certificates::readCertificateFile(dir / "ca.pem");
    const auto server = certificates::readCertificateFile(dir / "server.pem");
    EXPECT_EQ(verify(*server, *authority, "127.0.0.1"), X509_V_OK) << "the new set belongs together";
}

// Each case trips a different check in the maker: a file that is absent, a file of size zero, a CA
// that cannot be parsed, and a CA that is valid now but not for long enough. Opening an
// std::ofstream truncates the file, which is all that KeyEmpty needs. The lambdas must stay free
// of captures to convert to the plain function pointer in RenewalCase.
INSTANTIATE_TEST_SUITE_P(
    Spoiled, TestMakeTestCertificatesRenewal,
    testing::Values(RenewalCase{"CaMissing", [](const fs::path& dir) { fs::remove(dir / "ca.pem"); }},
                    RenewalCase{"KeyEmpty", [](const fs::path& dir) { std::ofstream(dir / "wronghost.key"); }},
                    RenewalCase{"CaNotPem", [](const fs::path& dir) { std::ofstream(dir / "ca.pem") << "junk\n"; }},
                    RenewalCase{"CaExpiresInADay",
                                [](const fs::path& dir) {
                                    // One day of validity lies inside the maker's margin of seven
                                    // days, so this CA counts as due for renewal although it has
                                    // not expired.
                                    const auto shortLived = certificates::makeAuthority("short", aDay);
                                    std::ofstream(dir / "ca.pem")
                                        << certificates::certificatePem(*shortLived.certificate);
                                }}),
    testsupport::CaseName{});

TEST(TestMakeTestCertificates, WithoutADirectoryArgumentShowsUsage) {
    const auto result = testsupport::runProgram(makerPath, {});
    // The maker keeps 2 for wrong usage and returns 1 when making the files fails.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.stderrText.find("usage:"), std::string::npos) << result.stderrText;
}

// ---------------------------------------------------------------------------
// The library itself

TEST(TestServerCertificate, NamesEachHostAsIpAddressOrDnsName) {
    const auto authority = certificates::makeAuthority("test", aDay);
    // The first two hosts parse as addresses and the third does not, so verify takes both of its
    // branches and each needs a matching kind of entry in the certificate.
    const auto server = certificates::makeServerCertificate(authority, {"::1", "10.1.2.3", "build.example"}, aDay);
    for (const char* host : {"::1", "10.1.2.3", "build.example"}) {
        EXPECT_EQ(verify(*server.certificate, *authority.certificate, host), X509_V_OK) << host;
    }
    // An address outside the list must fail; otherwise the successes above could come from a check
    // that accepts anything.
    EXPECT_EQ(verify(*server.certificate, *authority.certificate, "127.0.0.1"), X509_V_ERR_IP_ADDRESS_MISMATCH);
}

TEST(TestServerCertificate, AHostIsNeverReadAsConfigurationSyntax) {
    const auto authority = certificates::makeAuthority("test", aDay);
    const auto server = certificates::makeServerCertificate(authority, {"a.example,IP:10.9.9.9"}, aDay);
    EXPECT_EQ(verify(*server.certificate, *authority.certificate, "10.9.9.9"), X509_V_ERR_IP_ADDRESS_MISMATCH);
}

TEST(TestServerCertificate, NeedsAHost) {
    const auto authority = certificates::makeAuthority("test", aDay);
    // An empty host list is refused with an exception, so no certificate without a name is issued.
    EXPECT_THROW(certificates::makeServerCertificate(authority, {}, aDay), std::invalid_argument);
}

TEST(TestServerCertificate, ASecondAuthorityDoesNotVouchForIt) {
    const auto authority = certificates::makeAuthority("test", aDay);
    // Made with the same name as the first, so the name passed in cannot be what tells them apart.
    // The expected code says that no issuer was found, not that a signature was wrong.
    const auto another = certificates::makeAuthority("test", aDay);
    const auto server = certificates::makeServerCertificate(authority, {"127.0.0.1"}, aDay);
    EXPECT_EQ(verify(*server.certificate, *another.certificate, "127.0.0.1"),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(TestServerCertificate, SerialNumbersDiffer) {
    const auto authority = certificates::makeAuthority("test", aDay);
    const auto first = certificates::makeServerCertificate(authority, {"localhost"}, aDay);
    // Authority, host and validity are the same as for the first, so the serial number has to
    // differ without help from the arguments.
    const auto second = certificates::makeServerCertificate(authority, {"localhost"}, aDay);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first.certificate.get()),
                               X509_get0_serialNumber(second.certificate.get())),
              0);
}

TEST(TestValidity, ValidAtFollowsThePeriod) {
    // Read before the authority is made, so it is slightly older than the certificate; the hour of
    // back-dating in aDay covers the gap.
    const auto now = std::chrono::system_clock::now();
    const auto authority = certificates::makeAuthority("test", aDay);
    EXPECT_TRUE(certificates::validAt(*authority.certificate, now));
    // Two days ahead is past the end after one day, and two hours back is before the start one
    // hour ago, so both ends of the period are tested.
    EXPECT_FALSE(certificates::validAt(*authority.certificate, now + std::chrono::days(2)));
    EXPECT_FALSE(certificates::validAt(*authority.certificate, now - 2h));
}

TEST(TestWriteFileAtomically, ReplacesTheFileWithTheGivenMode) {
    const ScratchDirectory temporary;
    const fs::path file = temporary.path() / "out.pem";
    std::ofstream(file) << "old";
    // 0640 differs from the 0644 that a plain std::ofstream gives under the common umask 022, so
    // the old file's mode would be noticed if it were carried over.
    certificates::writeFileAtomically(file, "new text", 0640);
    EXPECT_EQ(fileText(file), "new text");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only the target may remain, with no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temporary.path()), fs::directory_iterator()), 1);
}

TEST(TestWriteFileAtomically, FailsInAMissingDirectory) {
    const ScratchDirectory temporary;
    // The parent directory is not created on demand; the failure reaches the caller as
    // std::system_error.
    EXPECT_THROW(certificates::writeFileAtomically(temporary.path() / "missing" / "x.pem", "x", 0644),
                 std::system_error);
}

}  // namespace
