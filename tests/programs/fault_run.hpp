// tarnbuild run against a server that misbehaves, and the fatal log line
// that ends such a run: what the fault tests share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_service/raw_server.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace faulttest {

using fake::RawReply;
using testsupport::ProgramResult;
using testsupport::RunOptions;
using Then = fake::RawReply::Then;

inline const std::string password = "fault-pw";
inline const std::string startJson = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";

inline std::string httpAnswer(const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs tarnbuild; with `unprivileged`, as the user "nobody" when the tests
// run as root, so that file permissions apply to it.
inline ProgramResult runTarnbuild(const std::string& baseUrl, std::vector<std::string> extra = {},
                                  const std::filesystem::path& dir = {}, bool unprivileged = false) {
    std::vector<std::string> args = {"-user", "u", "-userpass", password, "-url", baseUrl};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.secret = password;
    options.workingDirectory = dir;
    options.timeout = std::chrono::seconds(90);
    if (unprivileged && geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", TARNBUILD_PATH});
        return testsupport::runProgram("/usr/bin/setpriv", args, options);
    }
    return testsupport::runProgram(TARNBUILD_PATH, args, options);
}

// The last log line, after checking that the run failed cleanly.
inline std::string fatalLine(const ProgramResult& result) {
    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_FALSE(result.timedOut);
    auto lines = testsupport::logLines(result.stderrText);
    return lines.empty() ? std::string() : lines.back();
}

}  // namespace faulttest
