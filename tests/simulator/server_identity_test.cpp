// The host names the simulator's certificate carries for its listen address,
// and the CA file it writes.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "certificates/certificates.hpp"
#include "simulator/server_identity.hpp"
#include "support/case_name.hpp"

namespace tarnsim {
namespace {

std::string machineName() {
    // The array starts zeroed and gethostname gets one byte less than its size, so the name ends
    // in a null byte even when it is cut short.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The `name` member doubles as the test name through testsupport::CaseName, so it may hold only
// letters, digits and '_'.
struct HostCase {
    const char* name;
    std::string listenHost;
    std::vector<std::string> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.name;
}

class CertificateHosts : public testing::TestWithParam<HostCase> {};

TEST_P(CertificateHosts, NameTheAddressAndTheLocalNames) {
    EXPECT_EQ(certificateHosts(GetParam().listenHost), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertificateHosts,
    testing::Values(HostCase{"Loopback", "127.0.0.1", {"127.0.0.1", "localhost", "::1"}},
                    HostCase{"Localhost", "localhost", {"localhost", "127.0.0.1", "::1"}},
                    HostCase{"OtherAddress", "192.168.1.5", {"192.168.1.5", "localhost", "127.0.0.1", "::1"}},
                    HostCase{"BracketedIpv6", "[fd00::1]", {"fd00::1", "localhost", "127.0.0.1", "::1"}},
                    HostCase{"HostName", "build.example", {"build.example", "localhost", "127.0.0.1", "::1"}},
                    HostCase{"AnyIpv4", "0.0.0.0", {machineName(), "localhost", "127.0.0.1", "::1"}},
                    HostCase{"AnyIpv6", "::", {machineName(), "localhost", "127.0.0.1", "::1"}}),
    testsupport::CaseName{});

TEST(ServerIdentity, WritesOnlyTheCaCertificateAndRemovesItsDirectory) {
    // Declared outside the inner block so that the path can still be checked after `identity` is
    // destroyed at the block's end.
    std::filesystem::path directory;
    {
        const ServerIdentity identity({"127.0.0.1"}, {});
        directory = identity.caFile().parent_path();
        ASSERT_TRUE(std::filesystem::exists(identity.caFile()));
        const auto authority = certificates::readCertificateFile(identity.caFile());
        // The issuer is the first argument, the certificate it issued the second.
        EXPECT_EQ(X509_check_issued(authority.get(), identity.server().certificate.get()), X509_V_OK);
        // The distance between the iterators is the number of directory entries, so 1 leaves room
        // for the CA file alone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()),
                  1)
            << "no key beside it";
    }
    EXPECT_FALSE(std::filesystem::exists(directory));
}

}  // namespace
}  // namespace tarnsim
