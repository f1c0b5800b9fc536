// tarnsim as a process: what it prints on start, the TLS it serves and the
// trust it needs, plain HTTP on request, the request log, and a clean stop
// on SIGINT and SIGTERM.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <signal.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "certificates/certificates.hpp"
#include "simulator_fixture.hpp"
#include "support/case_name.hpp"
#include "support/log_lines.hpp"

namespace simulatortest {
namespace {

namespace fs = std::filesystem;

// Runs tarnsim as a separate process through the fixture, drives it with the real tarnbuild and
// tarnrepo programs, and judges it by what can be seen from outside: start lines, exit status, log
// and files left on disk. Each test starts its own simulator first, since simulator() and the
// client helpers work on the one running. A test that starts a second one must save beforehand
// what it still needs of the first.
class Lifecycle : public SimulatorTest {};

TEST_F(Lifecycle, FirstLineNamesTheCaFileThenTheBaseAddress) {
    startSimulator();
    const auto& lines = simulator().startLines();
    // One line for the CA and one for the address; with -plain the first is missing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CA certificate: " + simulator().caFile());
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(API base address: https://127\.0\.0\.1:\d+/api/v2/)")))
        << lines[1];
    const auto authority = certificates::readCertificateFile(simulator().caFile());
    // OpenSSL returns 1 only for a version 3 certificate whose basic constraints mark it as a CA;
    // other nonzero results stand for weaker signs of one, so the exact value matters.
    EXPECT_EQ(X509_check_ca(authority.get()), 1);
    // Compared for equality, so a single permission for group or others fails the test.
    EXPECT_EQ(fs::status(fs::path(simulator().caFile()).parent_path()).permissions(), fs::perms::owner_all)
        << "the temporary directory is private";
}

struct StopCase {
    const char* name;
    int signal;
    std::string logLine;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

// SimulatorTest already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class StopSignal : public SimulatorTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopSignal, StopsCleanlyAndRemovesItsCaFile) {
    startSimulator();
    // Serves a request first, so that the stop is that of a simulator which has done work.
    ASSERT_EQ(tarnrepo({"-name", "before_stop"}).exitStatus, 0);
    const fs::path caFile = simulator().caFile();
    ASSERT_TRUE(fs::exists(caFile));

    EXPECT_EQ(simulator().stop(GetParam().signal), 0);
    // Read once the process has ended, so the last line really is the last one it wrote.
    const auto log = testsupport::logLines(simulator().log());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), GetParam().logLine);
    // The directory made for the file has to go too, not just the file.
    EXPECT_FALSE(fs::exists(caFile.parent_path())) << caFile.parent_path();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(StopCase{"Interrupt", SIGINT, "tarnsim: stopping on SIGINT"},
                                         StopCase{"Terminate", SIGTERM, "tarnsim: stopping on SIGTERM"}),
                         testsupport::CaseName{});

// SIGKILL cannot be caught: the directory stays, holding the CA certificate
// alone (its key never left the process).
TEST_F(Lifecycle, SigkillLeavesTheCaDirectoryWithTheCertificateOnly) {
    startSimulator();
    const fs::path directory = fs::path(simulator().caFile()).parent_path();
    // A process ended by a signal has no exit status, hence nullopt where a clean stop gives 0.
    EXPECT_EQ(simulator().stop(SIGKILL), std::nullopt) << "ended by the signal";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(directory)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ca.pem"});
    // The killed process could not remove its directory, so the test does it.
    fs::remove_all(directory);
}

TEST_F(Lifecycle, WritesTheCaWhereAskedAndLeavesIt) {
    const ScratchDirectory directory;
    const fs::path caFile = directory.path() / "trust.pem";
    // The first argument is the status poll at which a compile completes.
    startSimulator(1, {"-ca-file", caFile.string()});
    EXPECT_EQ(simulator().caFile(), caFile.string());
    EXPECT_EQ(tarnbuild({}).exitStatus, 0);
    EXPECT_EQ(simulator().stop(SIGTERM), 0);
    // A file at a path the user chose outlives the stop, unlike the temporary one, which goes with
    // its directory.
    EXPECT_TRUE(fs::exists(caFile));
}

TEST_F(Lifecycle, ServesPlainHttpOnRequest) {
    startSimulator(1, {"-plain"});
    ASSERT_EQ(simulator().startLines().size(), 1u);
    EXPECT_TRUE(simulator().baseUrl().starts_with("http://127.0.0.1:")) << simulator().baseUrl();
    // No CA is announced without TLS, so there is no file for the client to trust.
    EXPECT_EQ(simulator().caFile(), "");
    const auto run = tarnbuild({});
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_TRUE(run.stdoutText.ends_with("\nSuccess!\n")) << run.stdoutText;
}

TEST_F(Lifecycle, ServesAnotherAddressWithACertificateForIt) {
    // Every 127/8 address reaches this machine on Linux.
    startSimulator(1, {"-host", "127.0.0.2"});
    EXPECT_TRUE(simulator().baseUrl().starts_with("https://127.0.0.2:")) << simulator().baseUrl();
    const auto run = tarnbuild({});
    // The client checks the certificate against the host in the URL, so success means that it
    // covers 127.0.0.2.
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
}

TEST_F(Lifecycle, ClientsTrustOnlyTheCaOfThisRun) {
    startSimulator();
    const std::string firstCa = simulator().caFile();
    // -pass takes the name of an environment variable; the password itself travels in the
    // environment set below.
    const std::vector<std::string> args = {"-user", userName, "-pass", passwordVariable, "-url", simulator().baseUrl()};

    testsupport::RunOptions systemTrust;  // no SSL_CERT_FILE: the system's trust store
    systemTrust.environment = {{passwordVariable, password}};
    systemTrust.workingDirectory = workDirectory();
    const auto untrusted = testsupport::runProgram(tarnbuildPath, args, systemTrust);
    EXPECT_EQ(untrusted.exitStatus, 1);
    // Exit status 1 alone could have another cause; the message ties it to the certificate.
    EXPECT_NE(untrusted.stderrText.find("certificate"), std::string::npos) << untrusted.stderrText;

    const ScratchDirectory directory;
    const fs::path keptCa = directory.path() / "first.pem";
    // A simulator that stops cleanly removes its CA directory, so the copy is made before the
    // second one is started.
    fs::copy_file(firstCa, keptCa);
    startSimulator();  // a new run makes a new CA
    testsupport::RunOptions oldTrust = systemTrust;
    oldTrust.environment["SSL_CERT_FILE"] = keptCa.string();
    // Built anew because the base address belongs to the second run.
    const std::vector<std::string> newArgs = {"-user",          userName, "-pass",
                                              passwordVariable, "-url",   simulator().baseUrl()};
    EXPECT_EQ(testsupport::runProgram(tarnbuildPath, newArgs, oldTrust).exitStatus, 1);
    // The same server accepts a client that trusts its current CA, so the failure above came from
    // the old certificate and not from the server.
    EXPECT_EQ(tarnbuild({}).exitStatus, 0);
}

TEST_F(Lifecycle, LogsEachRequestInOneLine) {
    startSimulator(2);
    ASSERT_EQ(tarnbuild({}).exitStatus, 0);
    // A wrong login must be logged as well, with the name that was tried and a 401.
    ASSERT_EQ(runAs(tarnrepoPath, "eve", "guess", {"-name", "x"}).exitStatus, 1);

    const std::string client = R"(127\.0\.0\.1:\d+ )";
    const std::string task = "[0-9a-f]{32}";
    const std::vector<std::string> expected = {
        R"(tarnsim: serving https://127\.0\.0\.1:\d+/api/v2/ for 1 account; a compile completes at status poll 2)",
        client + R"(ada "POST /api/v2/tasks/compiler/start/ HTTP/1\.1" 200 \d+)",
        client + R"(ada "GET /api/v2/tasks/compiler/output/)" + task + R"( HTTP/1\.1" 200 \d+)",
        client + R"(ada "GET /api/v2/tasks/compiler/output/)" + task + R"( HTTP/1\.1" 200 \d+)",
        client + R"(ada "GET /api/v2/tasks/compiler/bin/\?)" +
            R"(binary=mbed_blinky_LPC1768\.bin&program=mbed_blinky&task_id=)" + task + R"( HTTP/1\.1" 200 \d+)",
        client + R"(eve "POST /api/v2/repo/ HTTP/1\.1" 401 \d+)",
    };
    // Another process writes the log, and its line for the last request may come after the client
    // has exited, so the test waits for the number of lines before comparing them.
    const std::string log = simulator().waitForLog(
        [&](const std::string& text) { return testsupport::lines(text).size() >= expected.size(); });
    const auto lines = testsupport::logLines(log);
    // Also catches extra lines, which the loop below would not see.
    ASSERT_EQ(lines.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i] << "\n  vs " << expected[i];
    }
    EXPECT_EQ(log.find(password), std::string::npos) << "the password never shows in the log";

    // The connection is kept open between polls, so one compile run uses one.
    const auto clientPort = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    for (std::size_t i = 2; i <= 4; ++i) EXPECT_EQ(clientPort(lines[i]), clientPort(lines[1])) << lines[i];
}

}  // namespace
}  // namespace simulatortest
