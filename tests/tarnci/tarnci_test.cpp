// The real tarnci against the real tarnsim over TLS (and, for text the
// simulator never sends, against the scripted fake service): several boards
// in one run, each outcome and its exit status, retries, the reports, the
// limit on compiles at once, and binaries equal to tarnbuild's.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "simulator_fixture.hpp"
#include "support/file_contents.hpp"
#include "support/log_lines.hpp"

namespace simulatortest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::readFile;

const fs::path tarnciPath = TARNCI_PATH;

const std::string warningLine = "main.cpp:12: warning:unused variable 'count' [-Wunused-variable]";
const std::string errorLine =
    "main.cpp:14: error:'DigitalOutt' was not declared in this scope; did you mean 'DigitalOut'?";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

std::string sha256Of(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
        const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

class TarnciTest : public SimulatorTest {
protected:
    testsupport::ProgramResult tarnci(const std::vector<std::string>& args) {
        return runAs(tarnciPath, userName, password, args);
    }
    // One that fails, one that never ends and one that builds.
    testsupport::ProgramResult mixedRun(const std::string& format) {
        startSimulator(2, {"-fault", "compile@K64F:fails,compile@NRF52_DK:never"});
        return tarnci({"-platforms", "LPC1768,K64F,NRF52_DK", "-limit", "1500ms", "-interval", "100ms", "-out-dir",
                       "out", "-format", format});
    }
    std::string simulatorLogWhen(const std::string& part) {
        return simulator().waitForLog([&](const std::string& log) { return log.find(part) != std::string::npos; });
    }
};

TEST_F(TarnciTest, EveryBoardBuildsIntoItsOwnDirectoryAsTarnbuildWould) {
    startSimulator(2);
    const std::vector<std::string> boards = {"LPC1768", "K64F", "NRF52_DK"};
    const auto result = tarnci({"-platforms", "LPC1768,K64F,NRF52_DK", "-interval", "100ms", "-out-dir", "out"});
    ASSERT_EQ(result.exitStatus, 0) << result.stdoutText << result.stderrText;
    for (const std::string& board : boards) {
        SCOPED_TRACE(board);
        EXPECT_NE(result.stdoutText.find("[" + board + "] " + warningLine + "\n"), std::string::npos);
        EXPECT_NE(result.stdoutText.find("[" + board + "] Success!\n"), std::string::npos);
        const std::string name = "mbed_blinky_" + board + (board == "NRF52_DK" ? ".hex" : ".bin");
        const fs::path built = workDirectory() / "out" / board / name;
        ASSERT_TRUE(fs::exists(built));
        // The same bytes as tarnbuild downloads for the board.
        const auto reference = tarnbuild({"-platform", board, "-o", "reference_" + name});
        ASSERT_EQ(reference.exitStatus, 0) << reference.stderrText;
        EXPECT_EQ(readFile(built), readFile(workDirectory() / ("reference_" + name)));
        EXPECT_TRUE(std::regex_search(result.stderrText,
                                      std::regex("\\[" + board + "\\] out/" + board + "/" + name + " [0-9]+ bytes\n")))
            << result.stderrText;
        EXPECT_TRUE(
            std::regex_search(result.stdoutText, std::regex("\n" + board + " +built +[0-9.m]+s +[0-9]+ +0 +out/" +
                                                            board + "/" + name + " \\([0-9]+ bytes\\)\n")))
            << result.stdoutText;
    }
    EXPECT_TRUE(result.stdoutText.find("BOARD") != std::string::npos);
}

TEST_F(TarnciTest, OneFailsOneTimesOutAndIsCancelledOneBuilds) {
    const auto result = mixedRun("text");
    EXPECT_EQ(result.exitStatus, 3) << result.stdoutText << result.stderrText;
    EXPECT_NE(result.stdoutText.find("[K64F] " + errorLine + "\n"), std::string::npos) << result.stdoutText;
    EXPECT_NE(result.stdoutText.find("[K64F] Failed!\n"), std::string::npos);
    EXPECT_NE(result.stdoutText.find("[LPC1768] Success!\n"), std::string::npos);
    EXPECT_EQ(result.stdoutText.find("[NRF52_DK] "), std::string::npos);  // no message, no status
    EXPECT_NE(result.stderrText.find("[NRF52_DK] timed out: no result within 1.5s; the compile was cancelled\n"),
              std::string::npos)
        << result.stderrText;
    EXPECT_TRUE(fs::exists(workDirectory() / "out/LPC1768/mbed_blinky_LPC1768.bin"));
    EXPECT_FALSE(fs::exists(workDirectory() / "out/K64F"));
    EXPECT_FALSE(fs::exists(workDirectory() / "out/NRF52_DK"));
    // The service saw one cancel, and took it.
    const std::string log = simulatorLogWhen("tasks/compiler/cancel/");
    EXPECT_EQ(count(log, "\"POST /api/v2/tasks/compiler/cancel/ HTTP/1.1\" 200 "), 1u) << log;
    EXPECT_TRUE(std::regex_search(result.stdoutText, std::regex("\nK64F +failed ")));
    EXPECT_TRUE(std::regex_search(result.stdoutText, std::regex("\nNRF52_DK +timed out ")));
}

TEST_F(TarnciTest, TheWorstOutcomeDecidesTheExitStatusAndOnlyTransientFailuresAreRetried) {
    struct Case {
        std::string fault;
        std::string platforms;
        int exitStatus;
        std::size_t starts;  // start requests tarnsim saw
    } cases[] = {
        {"compile@K64F:fails", "K64F,LPC1768", 1, 2},
        {"compile@K64F:never,compile@LPC1768:fails", "K64F,LPC1768", 3, 2},
        {"start:status=401", "K64F", 4, 1},
        {"start:status=403", "K64F", 4, 1},
        {"start:status=500", "K64F", 5, 1},
        {"start:status=503", "K64F", 5, 3},  // tried twice more
        {"start:every=2:status=401,compile@K64F:never", "K64F,LPC1768", 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startSimulator(1, {"-fault", c.fault});
        const auto result = tarnci({"-platforms", c.platforms, "-jobs", "1", "-limit", "700ms", "-interval", "100ms",
                                    "-retries", "2", "-backoff", "20ms"});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.stdoutText << result.stderrText;
        const std::string log = simulatorLogWhen("");
        EXPECT_EQ(count(log, "POST /api/v2/tasks/compiler/start/"), c.starts) << log;
    }
}

TEST_F(TarnciTest, AWrongPasswordIsRefusedOnceWithStatusFour) {
    startSimulator(1);
    const auto result = runAs(tarnciPath, userName, "not the password", {"-platforms", "K64F,LPC1768", "-jobs", "1"});
    EXPECT_EQ(result.exitStatus, 4) << result.stderrText;
    EXPECT_EQ(result.stderrText.find("retrying"), std::string::npos);
    const std::string log = simulatorLogWhen("\" 401 ");
    EXPECT_EQ(count(log, "\" 401 "), 2u) << log;  // one per board, none again
}

TEST_F(TarnciTest, TransientFaultsAreRetriedAndReported) {
    struct Case {
        std::string fault;
        std::string request;  // as the report names it
    } cases[] = {
        {"start:nth=1:status=503", "start"},
        {"output:nth=1:status=504", "status"},
        {"output:nth=2:close", "status"},
        {"bin:nth=1:status=502", "download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startSimulator(2, {"-fault", c.fault});
        const auto result = tarnci({"-platforms", "K64F", "-interval", "100ms", "-backoff", "20ms", "-format", "json"});
        EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
        EXPECT_NE(result.stderrText.find("[K64F] retrying " + c.request + " (1 of 3) in "), std::string::npos)
            << result.stderrText;
        const json report = json::parse(result.stdoutText);
        const json& retries = report["boards"][0]["retries"];
        ASSERT_EQ(retries.size(), 1u) << result.stdoutText;
        EXPECT_EQ(retries[0]["request"], c.request);
        EXPECT_EQ(retries[0]["retry"], 1);
        EXPECT_EQ(report["boards"][0]["status"], "built");
    }
}

// Our schema of the JSON report: each key with its type, nothing missing,
// nothing more.
void checkSchema(const json& value, const json& schema, const std::string& where) {
    if (schema.is_string()) {
        const std::string type = schema;
        if (type == "string|null") {
            EXPECT_TRUE(value.is_string() || value.is_null()) << where;
        } else if (type == "string") {
            EXPECT_TRUE(value.is_string()) << where;
        } else if (type == "integer") {
            EXPECT_TRUE(value.is_number_integer()) << where;
        } else if (type == "number") {
            EXPECT_TRUE(value.is_number()) << where;
        } else if (type == "boolean") {
            EXPECT_TRUE(value.is_boolean()) << where;
        }
        return;
    }
    if (schema.is_array()) {
        ASSERT_TRUE(value.is_array()) << where;
        for (std::size_t index = 0; index < value.size(); ++index) {
            checkSchema(value[index], schema[0], where + "[" + std::to_string(index) + "]");
        }
        return;
    }
    if (schema.contains("?nullable")) {
        if (value.is_null()) return;
    }
    ASSERT_TRUE(value.is_object()) << where;
    std::set<std::string> keys;
    for (const auto& [key, type] : schema.items()) {
        if (key.starts_with("?")) continue;
        keys.insert(key);
        ASSERT_TRUE(value.contains(key)) << where << "." << key;
        checkSchema(value[key], type, where + "." + key);
    }
    for (const auto& [key, ignored] : value.items()) EXPECT_TRUE(keys.contains(key)) << where << " has " << key;
}

const json reportSchema = json::parse(R"({
  "tarnci": "string", "program": "string", "exit_status": "integer",
  "boards": [{
    "platform": "string", "status": "string", "exit_status": "integer",
    "task_id": "string", "task_status": "string", "completed": "boolean",
    "binary": {"?nullable": true, "path": "string", "name": "string", "size": "integer", "sha256": "string"},
    "started_at": "string", "finished_at": "string", "seconds": "number", "polls": "integer",
    "cancelled": "boolean", "error": "string|null",
    "retries": [{"request": "string", "retry": "integer", "wait_seconds": "number", "reason": "string"}],
    "messages": [{"severity": "string", "type": "string", "file": "string", "line": "string", "message": "string"}]
  }]
})");

TEST_F(TarnciTest, TheJsonReportIsOneDocumentOfOurSchema) {
    const auto result = mixedRun("json");
    EXPECT_EQ(result.exitStatus, 3);
    const json report = json::parse(result.stdoutText);  // throws, failing the test, when not JSON
    checkSchema(report, reportSchema, "report");
    EXPECT_EQ(report["tarnci"], TARN_VERSION);
    EXPECT_EQ(report["program"], "mbed_blinky");
    EXPECT_EQ(report["exit_status"], 3);
    const json& boards = report["boards"];
    ASSERT_EQ(boards.size(), 3u);
    const std::regex utcTime("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");

    const json& built = boards[0];
    EXPECT_EQ(built["platform"], "LPC1768");
    EXPECT_EQ(built["status"], "built");
    EXPECT_EQ(built["task_status"], "Success!");
    const std::string bytes = readFile(workDirectory() / "out/LPC1768/mbed_blinky_LPC1768.bin");
    EXPECT_EQ(built["binary"]["path"], "out/LPC1768/mbed_blinky_LPC1768.bin");
    EXPECT_EQ(built["binary"]["size"], bytes.size());
    EXPECT_EQ(built["binary"]["sha256"], sha256Of(bytes));
    EXPECT_EQ(built["messages"][1]["severity"], "warning");
    EXPECT_EQ(built["messages"][1]["line"], "12");
    EXPECT_TRUE(std::regex_match(built["started_at"].get<std::string>(), utcTime));

    const json& failed = boards[1];
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["exit_status"], 1);
    EXPECT_EQ(failed["task_status"], "Failed!");
    EXPECT_TRUE(failed["binary"].is_null());
    EXPECT_EQ(failed["messages"][1]["severity"], "error");

    const json& timedOut = boards[2];
    EXPECT_EQ(timedOut["status"], "timed out");
    EXPECT_EQ(timedOut["exit_status"], 3);
    EXPECT_EQ(timedOut["cancelled"], true);
    EXPECT_EQ(timedOut["completed"], false);
    EXPECT_GE(timedOut["seconds"].get<double>(), 1.5);
    // Nothing but the document on standard output.
    EXPECT_EQ(result.stdoutText.front(), '{');
}

TEST_F(TarnciTest, TheJunitReportIsWellFormedWithACasePerBoard) {
    const auto result = mixedRun("junit");
    EXPECT_EQ(result.exitStatus, 3);
    const fs::path report = workDirectory() / "report.xml";
    std::ofstream(report, std::ios::binary) << result.stdoutText;
    const auto lint = testsupport::runProgram(XMLLINT_PATH, {"--noout", report.string()});
    EXPECT_EQ(lint.exitStatus, 0) << lint.stderrText << result.stdoutText;
    const std::string& xml = result.stdoutText;
    EXPECT_NE(xml.find("<testsuites name=\"tarnci\" tests=\"3\" failures=\"1\" errors=\"1\">"), std::string::npos)
        << xml;
    EXPECT_TRUE(
        std::regex_search(xml, std::regex("<testcase classname=\"tarnci.mbed_blinky\" name=\"K64F\" time=\"[0-9.]+\">\n"
                                          " *<failure message=\"failed: Failed!\" type=\"compile failed\"/>")))
        << xml;
    EXPECT_TRUE(
        std::regex_search(xml, std::regex("name=\"NRF52_DK\" time=\"[0-9.]+\">\n *<error message=\"timed out: ")))
        << xml;
    // The compiler's lines, XML-escaped.
    EXPECT_NE(xml.find("main.cpp:14: error:&apos;DigitalOutt&apos; was not declared"), std::string::npos) << xml;
}

// Text the simulator never sends: compiler messages built to break out of
// their annotation, from the scripted fake service.
TEST_F(TarnciTest, GithubAnnotationsCarryTheServicesTextEscaped) {
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/tasks/compiler/start/",
                  fake::Reply::json(200, R"({"code": 200, "result": {"data": {"task_id": "t1"}}})"));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, R"({"code": 200,
        "result": {"data": {"task_id": "t1", "task_complete": true, "compilation_success": false,
        "task_status": "::error::status %0A", "new_messages": [
          {"severity": "error", "type": "cc", "file": "C:\\src\\x,y.cpp", "line": "7\n::set-env name=X::1",
           "message": "bad 50%0A\r\n::error::injected"},
          {"severity": "info", "type": "Error", "message": "::warning::plain line"}]}}})"));
    testsupport::RunOptions options;
    options.environment = {{passwordVariable, password}};
    options.workingDirectory = workDirectory();
    const auto result = testsupport::runProgram(tarnciPath,
                                                {"-user", userName, "-pass", passwordVariable, "-url",
                                                 service.baseUrl(), "-platforms", "K64F", "-format", "github"},
                                                options);
    EXPECT_EQ(result.exitStatus, 1) << result.stderrText;
    const auto lines = testsupport::lines(result.stdoutText);
    ASSERT_GE(lines.size(), 4u) << result.stdoutText;
    EXPECT_EQ(lines[0],
              "::error file=C%3A\\src\\x%2Cy.cpp,line=7%0A%3A%3Aset-env name=X%3A%3A1,title=K64F::bad "
              "50%250A%0D%0A::error::injected");
    EXPECT_EQ(lines[1], "[K64F] ::warning::plain line");
    EXPECT_EQ(lines[2], "[K64F] ::error::status %0A");
    EXPECT_EQ(lines[3], "::error title=tarnci K64F::K64F failed: ::error::status %250A");
    // Every line that is a workflow command is one of ours; no other begins
    // with "::".
    for (const std::string& line : lines) {
        if (line.starts_with("::")) {
            EXPECT_TRUE(line.starts_with("::error ")) << line;
        }
    }
}

TEST_F(TarnciTest, TheDeadlineCancelsTheRunningCompileAndLeavesTheRestUnbegun) {
    startSimulator(1, {"-fault", "compile@K64F:never"});
    const auto result = tarnci(
        {"-platforms", "K64F,LPC1768", "-jobs", "1", "-deadline", "1s", "-interval", "100ms", "-format", "json"});
    EXPECT_EQ(result.exitStatus, 3) << result.stderrText;
    const json report = json::parse(result.stdoutText);
    EXPECT_EQ(report["boards"][0]["status"], "timed out");
    EXPECT_EQ(report["boards"][0]["cancelled"], true);
    EXPECT_EQ(report["boards"][1]["status"], "timed out");
    EXPECT_EQ(report["boards"][1]["error"], "not begun before the run's deadline");
    EXPECT_EQ(report["boards"][1]["polls"], 0);
    const std::string log = simulatorLogWhen("tasks/compiler/cancel/");
    EXPECT_EQ(count(log, "POST /api/v2/tasks/compiler/start/"), 1u) << log;
    EXPECT_EQ(count(log, "POST /api/v2/tasks/compiler/cancel/"), 1u) << log;
}

// A repository address with a password in it: built, and the password on no
// output (the runner checks every stream for the passwords of the addresses
// among the arguments).
TEST_F(TarnciTest, ARepositoryAddressBuildsAndItsPasswordStaysHidden) {
    startSimulator(1);
    for (const std::string format : {"text", "json", "junit", "github"}) {
        SCOPED_TRACE(format);
        const auto result = tarnci({"-prog", "https://ada:hunter2-in-url@os.mbed.com/users/ada/code/blinky/",
                                    "-platforms", "K64F", "-format", format, "-out-dir", format, "-debug"});
        EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
        EXPECT_TRUE(fs::exists(workDirectory() / format / "K64F/blinky_K64F.bin"));
        if (format == "json") {
            EXPECT_EQ(json::parse(result.stdoutText)["program"], "https://ada:***@os.mbed.com/users/ada/code/blinky/");
        }
    }
}

// A cancelled CI job: SIGTERM ends the run soon, each running compile is
// cancelled on the service, the boards not begun are left alone, and the
// report still comes.
TEST_F(TarnciTest, ASignalCancelsTheRunningCompilesAndStillReports) {
    startSimulator(1, {"-fault", "compile:never"});
    testsupport::RunOptions options;
    options.environment = {{passwordVariable, password},
                           {"SSL_CERT_FILE", simulator().caFile()},
                           {"TARNCI", tarnciPath.string()},
                           {"TARNCI_URL", simulator().baseUrl()}};
    options.workingDirectory = workDirectory();
    options.secret = password;
    const auto result = testsupport::runProgram(
        "/bin/sh",
        {"-c", "\"$TARNCI\" -user " + userName + " -pass " + passwordVariable +
                   " -url \"$TARNCI_URL\" -platforms K64F,LPC1768,NRF52_DK -jobs 2 -interval 100ms -format json & "
                   "sleep 1; kill -TERM $!; wait $!"},
        options);
    EXPECT_EQ(result.exitStatus, 3) << result.stderrText;
    EXPECT_LT(result.duration, std::chrono::seconds(5));
    EXPECT_NE(result.stderrText.find("[tarnci] stopping on SIGTERM: cancelling the compiles"), std::string::npos)
        << result.stderrText;
    const json report = json::parse(result.stdoutText);
    for (int index : {0, 1}) {
        EXPECT_EQ(report["boards"][index]["status"], "timed out");
        EXPECT_EQ(report["boards"][index]["cancelled"], true);
        EXPECT_EQ(report["boards"][index]["error"], "stopped by SIGTERM; the compile was cancelled");
    }
    EXPECT_EQ(report["boards"][2]["error"], "not begun: stopped by SIGTERM");
    const std::string log = simulator().waitForLog(
        [](const std::string& log) { return count(log, "POST /api/v2/tasks/compiler/cancel/") == 2; });
    EXPECT_EQ(count(log, "\"POST /api/v2/tasks/compiler/cancel/ HTTP/1.1\" 200 "), 2u) << log;
    EXPECT_EQ(count(log, "POST /api/v2/tasks/compiler/start/"), 2u) << log;
}

// What tarnci shows on a (pseudo-)terminal, both streams on it, until it ends.
struct TerminalScreen {
    std::string text;
    int exitStatus = -1;
};

TerminalScreen runOnTerminal(std::vector<std::string> args, std::vector<std::string> environment) {
    std::vector<char*> argv = {const_cast<char*>(tarnciPath.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    TerminalScreen screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the program has ended
        screen.text.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(master);
    screen.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return screen;
}

TEST_F(TarnciTest, OnATerminalALiveLinePerBoardIsRedrawnInPlace) {
    startSimulator(1, {"-fault", "compile:takes=1500ms"});
    const auto screen =
        runOnTerminal({"-user", userName, "-pass", passwordVariable, "-url", simulator().baseUrl(), "-platforms",
                       "K64F,NRF52_DK", "-interval", "100ms", "-out-dir", (workDirectory() / "out").string()},
                      {passwordVariable + "=" + password, "SSL_CERT_FILE=" + simulator().caFile()});
    EXPECT_EQ(screen.exitStatus, 0) << screen.text;
    EXPECT_NE(screen.text.find("  K64F  polling "), std::string::npos) << screen.text;
    EXPECT_NE(screen.text.find("  NRF52_DK  built in "), std::string::npos) << screen.text;
    // The block of two lines is taken back before anything else is written.
    EXPECT_NE(screen.text.find("\x1b[2F\x1b[J"), std::string::npos) << screen.text;
    // The report after the block is gone: the last screen line is the table's.
    const std::size_t table = screen.text.rfind("BOARD");
    ASSERT_NE(table, std::string::npos) << screen.text;
    EXPECT_EQ(screen.text.find("\x1b[", table), std::string::npos) << screen.text;
    EXPECT_EQ(screen.text.find(password), std::string::npos);
}

TEST_F(TarnciTest, NoMoreCompilesRunAtOnceThanAllowed) {
    for (const int jobs : {2, 5}) {
        SCOPED_TRACE(jobs);
        startSimulator(1, {"-fault", "compile:takes=1500ms"});
        const auto result = tarnci({"-platforms", "LPC1768,K64F,NRF52_DK,NUCLEO_F401RE,NUCLEO_F446RE", "-jobs",
                                    std::to_string(jobs), "-interval", "100ms", "-format", "json"});
        EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
        const std::string log = simulator().log();
        const std::string peak = "tarnsim: compiles running at once: ";
        const std::size_t last = log.rfind(peak);
        ASSERT_NE(last, std::string::npos) << log;
        EXPECT_EQ(std::stoi(log.substr(last + peak.size())), jobs) << log;
    }
}

TEST_F(TarnciTest, TheNetrcFileGivesThePasswordForTheHost) {
    startSimulator(1);
    const fs::path netrc = workDirectory() / "netrc";
    std::ofstream(netrc) << "machine elsewhere.example login " << userName << " password wrong\n"
                         << "machine 127.0.0.1 login " << userName << " password \"" << password << "\"\n";
    testsupport::RunOptions options;
    options.environment = {{"SSL_CERT_FILE", simulator().caFile()}};
    options.workingDirectory = workDirectory();
    options.secret = password;
    const auto result = testsupport::runProgram(
        tarnciPath, {"-netrc", netrc.string(), "-url", simulator().baseUrl(), "-platforms", "K64F"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
    // A netrc that is not one is a usage error that quotes nothing of it.
    std::ofstream(netrc) << "machine 127.0.0.1 passwd " << password << "\n";
    const auto broken = testsupport::runProgram(
        tarnciPath, {"-netrc", netrc.string(), "-url", simulator().baseUrl(), "-platforms", "K64F"}, options);
    EXPECT_EQ(broken.exitStatus, 2) << broken.stderrText;
    EXPECT_NE(broken.stderrText.find("is not in netrc format"), std::string::npos) << broken.stderrText;
}

TEST_F(TarnciTest, UsageErrorsEndWithStatusTwoBeforeAnyRequest) {
    startSimulator(1);
    const std::vector<std::vector<std::string>> cases = {
        {"-jobs", "0"},        {"-jobs", "33"},       {"-limit", "10"},
        {"-format", "xml"},    {"-platforms", "a/b"}, {"-platforms", "K64F,K64F"},
        {"-platforms", ""},    {"-retries", "11"},    {"-nosuchoption"},
        {"-interval", "1.5s"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        const auto result = tarnci(args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.stderrText.find("Usage of "), std::string::npos);
        EXPECT_EQ(result.stdoutText, "");
    }
    EXPECT_EQ(count(simulator().log(), " HTTP/1.1\" "), 0u) << simulator().log();
    const auto version = tarnci({"-version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.stdoutText, std::string("tarnci ") + TARN_VERSION + "\n");
}

}  // namespace
}  // namespace simulatortest
