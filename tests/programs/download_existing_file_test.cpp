// A download over an existing file of the same name: written only when the
// bytes differ, into a new file with the old one's mode; an identical file
// is not touched at all.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "compile_scenario.hpp"
#include "support/case_name.hpp"

namespace {

using namespace compiletest;

// ---------------------------------------------------------------------------
// Download: an existing file of that name

struct ExistingFileCase {
    const char* name;
    std::optional<std::string> existing;  // nullopt: no file yet
    std::string downloaded;
    // Whether the run must put new bytes in place; it also settles whether a log line is expected.
    // True as well when there was no file before.
    bool written;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print as a
// dump of the struct's bytes.
void PrintTo(const ExistingFileCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileExistingFileTest : public ::testing::TestWithParam<ExistingFileCase> {};

TEST_P(CompileExistingFileTest, WritesOnlyWhenTheBytesDiffer) {
    const ExistingFileCase& row = GetParam();
    Scenario scenario;
    const fs::path target = scenario.dir() / defaultFile;
    // Two days back, so that a rewrite during the test cannot land on the same modification time.
    const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(48);
    // Filled only when a file exists beforehand; the checks that read it come after the early
    // return for a missing file.
    struct stat before {};
    if (row.existing) {
        writeFile(target, *row.existing);
        // 0600 differs from the 0664 a fresh file would get under the umask below, so finding 0600
        // afterwards shows that the mode was carried over.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        // Must follow writeFile, which would set the time to now again.
        fs::last_write_time(target, oldTime);
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
    }
    scenario.script({Answer{}}, row.downloaded);

    // Set before the run because a child process inherits the umask.
    const ScopedUmask creationMask(002);
    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, "Success!\n");
    // An identical file is passed over silently: no log line, though the run still succeeds.
    const auto expectedLogs =
        row.written ? std::vector<std::string>{defaultFile + " " + std::to_string(row.downloaded.size()) + " bytes"}
                    : std::vector<std::string>{};
    EXPECT_EQ(testsupport::logLines(result.stderrText), expectedLogs);
    // Start, poll and download: the bytes are fetched even when the file turns out to be
    // identical, since only they can tell.
    EXPECT_EQ(scenario.requests().size(), 3u);
    // The exact set of names also shows that no temporary file stays behind.
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{defaultFile});
    EXPECT_EQ(readFile(target), row.downloaded);

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    if (!row.existing) {
        EXPECT_EQ(after.st_mode & 07777, 0664u) << "0666 less the umask 002";
        return;
    }
    // A differing file is replaced by a new one with the same mode; an
    // identical one is not touched at all.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    if (row.written) {
        // The old file still holds its inode while its replacement is written, so a different
        // number means a new file and not an overwrite in place.
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_NE(fs::last_write_time(target), oldTime);
    } else {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(fs::last_write_time(target), oldTime);
    }
}

// LongerFile begins with the whole download, so only its four extra bytes tell the two apart.
// SameLengthOtherBytes passes the length 9 because its literal holds a NUL, where a plain C string
// would end. The literals are split after \x7f because the E that follows would be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(File, CompileExistingFileTest,
                         ::testing::Values(ExistingFileCase{"Identical", binaryBytes, binaryBytes, false},
                                           ExistingFileCase{"IdenticalEmpty", "", "", false},
                                           ExistingFileCase{"SameLengthOtherBytes",
                                                            std::string("\x7f"
                                                                        "ELF\0\x01\xfe\r\n",
                                                                        9),
                                                            binaryBytes, true},
                                           ExistingFileCase{"LongerFile", binaryBytes + "tail", binaryBytes, true},
                                           ExistingFileCase{"ShorterFile",
                                                            "\x7f"
                                                            "E",
                                                            binaryBytes, true},
                                           ExistingFileCase{"EmptyBinaryOverFile", binaryBytes, "", true},
                                           ExistingFileCase{"Missing", std::nullopt, binaryBytes, true},
                                           ExistingFileCase{"MissingEmptyBinary", std::nullopt, "", true}),
                         testsupport::CaseName{});

}  // namespace
