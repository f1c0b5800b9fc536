// An output that is not a plain file in a writable directory: a device gets
// the bytes straight; a full disk, a read-only directory, a missing
// directory or a directory named as the output end the run with a fatal log
// that names the cause, and nothing is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "fault_run.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace {

using namespace faulttest;

TEST(Download, AnOutputThatIsADeviceGetsTheBytesStraight) {
    // Nothing to compare with: /dev/null is written, even with nothing.
    struct Case {
        std::string binary;
        std::vector<std::string> logLines;
    } cases[] = {
        {"", {"/dev/null 0 bytes"}},
        {"abc", {"/dev/null 3 bytes"}},
    };
    for (const auto& c : cases) {
        fake::FakeService service(fake::Scheme::Http);
        service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
        service.routePrefix(
            "GET", "/api/v2/tasks/compiler/output/",
            fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_complete":true,)"
                                   R"("compilation_success":true,"binary":"fw.bin","task_id":"t1"}}})"));
        service.route("GET", "/api/v2/tasks/compiler/bin/", fake::Reply{.body = c.binary});
        ProgramResult result = runTarnbuild(service.baseUrl(), {"-o", "/dev/null"});
        EXPECT_EQ(result.exitStatus, 0) << result.describe() << result.stderrText;
        EXPECT_EQ(testsupport::logLines(result.stderrText), c.logLines);
    }
}

TEST(Faults, DiskFaultsEndWithAFatalLogThatNamesTheCause) {
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_complete":true,)"
                                               R"("compilation_success":true,"binary":"fw.bin","task_id":"t1"}}})"));
    service.route("GET", "/api/v2/tasks/compiler/bin/", fake::Reply{.body = "firmware bytes"});
    struct Case {
        std::string output, message;
        bool readOnlyDirectory;
    } cases[] = {
        {"/dev/full", "write /dev/full: No space left on device", false},
        {"fw.bin", "open fw.bin: Permission denied", true},
        {"missing-dir/fw.bin", "open missing-dir/fw.bin: No such file or directory", false},
        {".", "open .: Is a directory", false},
    };
    for (const auto& c : cases) {
        testsupport::ScratchDirectory dir("tarnbuild-fault");
        if (c.readOnlyDirectory) std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
        ProgramResult result = runTarnbuild(service.baseUrl(), {"-o", c.output}, dir.path(), c.readOnlyDirectory);
        EXPECT_EQ(result.stdoutText, "\n");
        std::string line = fatalLine(result);
        EXPECT_EQ(line, c.message);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
