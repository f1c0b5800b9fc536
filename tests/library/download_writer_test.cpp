// The download writer on its own: the size limit stops a download and
// leaves the old file as it was, with nothing else behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/scratch_directory.hpp"
#include "tarnlink/output/output_target.hpp"
#include "tarnlink/output/output_writer.hpp"

namespace {

namespace fs = std::filesystem;

// Gives an empty string for a file that can't be opened, since the iterators are then equal from
// the start.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bare names of what lies directly in the directory, hidden files included, so a leftover
// temporary file would show up.
std::set<std::string> entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

TEST(OutputWriter, ADownloadAboveTheLimitIsStoppedAndLeavesNothingBehind) {
    struct Case {
        std::string what;
        bool oldFile;
    } cases[] = {{"over an old file", true}, {"no file yet", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDirectory dir("tarnlink-writer");
        const fs::path file = dir.path() / "fw.bin";
        // The temporary stream closes at the end of this statement, so the old bytes are on disk
        // before the writer starts.
        if (c.oldFile) std::ofstream(file, std::ios::binary) << "old bytes";
        auto [target, refusal] = tarnlink::resolveOutput(file.string(), "ignored.bin");
        ASSERT_FALSE(refusal);
        {
            // The inner block ends the writer's life before the directory is listed, so whatever
            // its destructor clears away is gone by then.
            tarnlink::OutputWriter writer(std::move(target), 1000);
            // `take` returns an error or nothing, so false means the piece was taken. 600 + 400
            // reaches the limit of 1000 exactly; the single byte after that makes 1001 and is
            // refused.
            EXPECT_FALSE(writer.take(std::string(600, 'n')));
            EXPECT_FALSE(writer.take(std::string(400, 'n'))) << "exactly the limit is taken";
            auto error = writer.take("n");
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, "download of " + file.string() + " stopped: larger than 1000 bytes");
        }
        EXPECT_EQ(entries(dir.path()), c.oldFile ? std::set<std::string>{"fw.bin"} : std::set<std::string>{});
        if (c.oldFile) {
            EXPECT_EQ(readFile(file), "old bytes");
        }
    }
}

}  // namespace
