// The file system operations the download relies on: replacing a file in
// one step, copying a range, telling kinds of files apart, splitting names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file_system.hpp"
#include "support/scratch_directory.hpp"
#include "tests/support/file_contents.hpp"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using namespace platform;

TEST(ReplaceFile, PutsTheNewFileInPlaceOfTheOldOrOfNone) {
    for (bool oldFile : {true, false}) {
        SCOPED_TRACE(oldFile ? "over an old file" : "no file yet");
        testsupport::ScratchDirectory dir;
        const std::string target = dir / "out.bin";
        const std::string made = dir / ".out.bin.new";
        // The old content is longer than the new, so a replacement that wrote over it in place
        // without cutting it off would leave a tail behind "new" and fail the comparison below.
        if (oldFile) writeFile(target, "old bytes, longer than the new");
        writeFile(made, "new");
        ASSERT_TRUE(replaceFile(made, target)) << std::strerror(errno);
        EXPECT_EQ(readFile(target), "new");
        // The content check alone would also pass for a copy; the temporary name has to be gone as
        // well.
        EXPECT_FALSE(std::filesystem::exists(made));
    }
}

TEST(ReplaceFile, MovesAFileThatIsStillOpen) {
    // The download keeps the new file open until it is in place.
    testsupport::ScratchDirectory dir;
    const std::string target = dir / "out.bin";
    const std::string made = dir / ".out.bin.new";
    writeFile(target, "old");
    File writing = openFile(made, WriteOnly | Create);
    ASSERT_TRUE(writing);
    ASSERT_TRUE(writing.writeAll("new"));
    ASSERT_TRUE(replaceFile(made, target)) << std::strerror(errno);
    // `writing` has not been closed yet, so this also shows that writeAll's bytes reach the file
    // without waiting for close().
    EXPECT_EQ(readFile(target), "new");
}

TEST(ReplaceFile, AMissingSourceFailsAndLeavesTheTarget) {
    testsupport::ScratchDirectory dir;
    const std::string target = dir / "out.bin";
    writeFile(target, "old");
    // Cleared first, so that the ENOENT below must come from this call and not from an earlier
    // failure.
    errno = 0;
    EXPECT_FALSE(replaceFile(dir / "missing", target));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(readFile(target), "old");
}

TEST(CopyRange, AppendsTheRangeAtTheTargetsPosition) {
    testsupport::ScratchDirectory dir;
    std::string source;
    // The letters repeat every 26 bytes, so a copy that starts a few bytes off, or repeats or
    // drops a block whose length is no multiple of 26, gives different text.
    for (int i = 0; i < 300000; ++i) source.push_back(static_cast<char>('a' + i % 26));
    writeFile(dir / "source", source);
    struct Case {
        const char* what;
        // `end` is exclusive: 1000 to 290001 copies 289001 bytes, and 5 to 5 copies none but still
        // has to succeed.
        std::uint64_t offset, end;
    } cases[] = {{"all", 0, source.size()}, {"a middle part", 1000, 290001}, {"nothing", 5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        File in = openFile(dir / "source", ReadOnly);
        // The cases share one target. Without Truncate, the 300005 bytes of the first case would
        // still show behind the 289006 of the second.
        File out = openFile(dir / "target", WriteOnly | Create | Truncate);
        // Moves the target's position to 5; the copy has to carry on from there, neither at the
        // start nor at the source's offset.
        ASSERT_TRUE(out.writeAll("head:"));
        ASSERT_TRUE(copyRange(in, out, c.offset, c.end)) << std::strerror(errno);
        ASSERT_EQ(out.close(), 0);
        EXPECT_EQ(readFile(dir / "target"), "head:" + source.substr(c.offset, c.end - c.offset));
    }
}

TEST(CopyRange, ASourceThatEndsEarlyFailsWithEio) {
    testsupport::ScratchDirectory dir;
    writeFile(dir / "source", "short");
    File in = openFile(dir / "source", ReadOnly);
    File out = openFile(dir / "target", WriteOnly | Create);
    errno = 0;
    // The range asks for 100 bytes and the source has 5. What the target holds after such a
    // failure is not checked, so callers can't rely on it.
    EXPECT_FALSE(copyRange(in, out, 0, 100));
    EXPECT_EQ(errno, EIO);
}

TEST(FileStatus, TellsRegularFilesFromDirectoriesAndSeesTheSameFile) {
    testsupport::ScratchDirectory dir;
    writeFile(dir / "file", "12345");
    auto file = statusOf(dir / "file", false);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, FileKind::Regular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->links, 1u);
    auto directory = statusOf(dir.path().string(), true);
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->kind, FileKind::Directory);
    // A missing name gives an empty result, not a status of some special kind.
    EXPECT_FALSE(statusOf(dir / "missing", true));

    File open = openFile(dir / "file", ReadOnly);
    auto opened = statusOf(open);
    ASSERT_TRUE(opened);
    // An inode number is unique only within its device, so it takes both fields to tell that the
    // name and the open file are the same file.
    EXPECT_EQ(opened->inode, file->inode);
    EXPECT_EQ(opened->device, file->device);
    EXPECT_EQ(opened->size, 5u);
}

TEST(SplitName, GivesTheDirectoryAndTheLastComponent) {
    // A name without a slash gets ".", and a file in the root keeps "/", since an empty directory
    // would lose the difference between the two. A trailing slash leaves the base empty.
    struct Case {
        std::string name, directory, base;
    } cases[] = {
        {"out.bin", ".", "out.bin"},
        {"dir/out.bin", "dir", "out.bin"},
        {"a/b/out.bin", "a/b", "out.bin"},
        {"/out.bin", "/", "out.bin"},
        {"dir/", "dir", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parts = splitName(c.name);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.base, c.base);
    }
}

TEST(JoinName, PutsTheBaseBackInTheDirectorySplitNameGave) {
    // "C:out.bin" is in the current directory of drive C: on Windows, which
    // "C:/out.bin" (the drive's root) is not; elsewhere ':' is an ordinary
    // character, also at the end of a directory's name.
    for (std::string name : {"dir/out.bin", "a/b/out.bin", "/out.bin", "C:/out.bin", "C:out.bin"}) {
        SCOPED_TRACE(name);
        auto parts = splitName(name);
        // A bare name comes back with "./" in front, because splitName gave "." for it: where ':'
        // is ordinary, "C:out.bin" becomes "./C:out.bin".
        const std::string expected = parts.directory == "." ? "./" + name : name;
        EXPECT_EQ(joinName(parts.directory, parts.base), expected);
    }
    // A directory that already ends in a slash gets no second one.
    EXPECT_EQ(joinName("dir/", "out.bin"), "dir/out.bin");
}

TEST(TemporaryDirectory, NamesAWritableDirectory) {
    const std::string directory = temporaryDirectory();
    auto status = statusOf(directory, true);
    ASSERT_TRUE(status) << directory;
    EXPECT_EQ(status->kind, FileKind::Directory);
    EXPECT_TRUE(mayWrite(directory));
}

TEST(RandomBytes, DifferFromCallToCall) {
    // Both buffers start as zeros, so a randomBytes that wrote nothing would leave them equal and
    // fail. Two random 16-byte values match by chance once in 2^128.
    unsigned char first[16] = {}, second[16] = {};
    randomBytes(first, sizeof first);
    randomBytes(second, sizeof second);
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

}  // namespace
