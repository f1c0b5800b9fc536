// The file class: binary bytes go through unchanged, reads and writes of any
// length complete or fail with errno, and the file is closed exactly once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.hpp"
#include "support/scratch_directory.hpp"
#include "tests/support/file_contents.hpp"

namespace {

using testsupport::readFile;

using namespace platform;

// Every byte value, line ends of both kinds and a Ctrl+Z among them: a file
// opened in text mode on Windows would change its length.
std::string binaryBytes(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
    bytes += "\r\n\n\x1a\r";
    return bytes;
}

TEST(File, WritesAndReadsBackBinaryBytesUnchanged) {
    testsupport::ScratchDirectory dir;
    const std::string name = dir / "bytes.bin";
    // Larger than one pipe's or one buffer's worth, so writeAll loops.
    const std::string bytes = binaryBytes(3 << 20);
    File out = openFile(name, WriteOnly | Create | Truncate);
    ASSERT_TRUE(out) << std::strerror(errno);
    ASSERT_TRUE(out.writeAll(bytes));
    ASSERT_EQ(out.close(), 0);
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(readFile(name), bytes);

    File in = openFile(name, ReadOnly);
    ASSERT_TRUE(in);
    std::string back(bytes.size(), '\0');
    ASSERT_TRUE(in.readExactly(back.data(), back.size()));
    EXPECT_EQ(back, bytes);
    char extra = 0;
    EXPECT_EQ(in.read(&extra, 1), 0);  // the end
}

TEST(File, ReadAtTakesItsOffsetWhateverThePosition) {
    testsupport::ScratchDirectory dir;
    const std::string name = dir / "offsets.bin";
    std::ofstream(name, std::ios::binary) << "0123456789";
    File in = openFile(name, ReadOnly);
    ASSERT_TRUE(in);
    char piece[4] = {};
    ASSERT_EQ(in.readAt(piece, 3, 6), 3);
    EXPECT_EQ(std::string(piece, 3), "678");
    ASSERT_EQ(in.readAt(piece, 4, 8), 2);  // only two bytes are left there
    EXPECT_EQ(std::string(piece, 2), "89");
    EXPECT_EQ(in.readAt(piece, 4, 10), 0);
}

TEST(File, ReadExactlyFailsWithEioWhenTheFileEndsFirst) {
    testsupport::ScratchDirectory dir;
    const std::string name = dir / "short.bin";
    std::ofstream(name, std::ios::binary) << "abc";
    File in = openFile(name, ReadOnly);
    char buffer[8] = {};
    errno = 0;
    EXPECT_FALSE(in.readExactly(buffer, sizeof buffer));
    EXPECT_EQ(errno, EIO);
}

TEST(File, OpeningFailsWithTheSystemsReason) {
    testsupport::ScratchDirectory dir;
    const std::string taken = dir / "taken";
    std::ofstream(taken) << "x";
    struct Case {
        const char* what;
        std::string name;
        unsigned flags;
        int error;
    } cases[] = {
        {"a missing file", dir / "missing", ReadOnly, ENOENT},
        {"a missing directory", dir / "missing/new", WriteOnly | Create, ENOENT},
        {"an exclusive name that is taken", taken, WriteOnly | Create | Exclusive, EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        File file = openFile(c.name, c.flags);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(readFile(taken), "x");  // the exclusive open left it alone
}

TEST(File, NoFollowRefusesASymbolicLinkAndLeavesWhatItLeadsTo) {
    testsupport::ScratchDirectory dir;
    const std::string target = dir / "target";
    std::ofstream(target, std::ios::binary) << "kept";
    std::error_code error;
    std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link", error);
    std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling", error);
    // Windows allows links only with a privilege or in developer mode.
    if (error) GTEST_SKIP() << "no symbolic link could be made here: " << error.message();
    struct Case {
        const char* what;
        std::string name;
        unsigned flags;
        int error;
    } cases[] = {
        {"reading through a link", dir / "link", ReadOnly | NoFollow, ELOOP},
        {"writing through a link", dir / "link", WriteOnly | NoFollow, ELOOP},
        {"truncating through a link", dir / "link", WriteOnly | Create | Truncate | NoFollow, ELOOP},
        {"creating through a dangling link", dir / "dangling", WriteOnly | Create | Truncate | NoFollow, ELOOP},
        {"creating exclusively at a dangling link", dir / "dangling", WriteOnly | Create | Exclusive | NoFollow,
         EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        File file = openFile(c.name, c.flags);
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dangling"));
    // Without NoFollow the link is followed.
    File followed = openFile(dir / "link", ReadOnly);
    ASSERT_TRUE(followed) << std::strerror(errno);
    char bytes[4] = {};
    ASSERT_TRUE(followed.readExactly(bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), "kept");
}

TEST(File, NamesAreUtf8) {
    testsupport::ScratchDirectory dir;
    const std::string name = dir / "gr\xc3\xbc\xc3\x9f \xe2\x82\xac.bin";  // "grüß €.bin"
    ASSERT_TRUE(openFile(name, WriteOnly | Create).writeAll("x"));
    std::vector<std::u8string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().u8string());
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0] == u8"gr\u00fc\u00df \u20ac.bin") << std::string(names[0].begin(), names[0].end());
}

TEST(File, MovingHandsTheFileOverAndClosesItOnce) {
    testsupport::ScratchDirectory dir;
    File first = openFile(dir / "moved", WriteOnly | Create);
    ASSERT_TRUE(first);
    const int descriptor = first.descriptor();
    File second(std::move(first));
    EXPECT_FALSE(first.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.descriptor(), descriptor);
    File third;
    third = std::move(second);
    EXPECT_EQ(third.descriptor(), descriptor);
    EXPECT_EQ(third.close(), 0);
    // A second close has nothing left to close: it fails instead of closing
    // a descriptor that may by now be another file's.
    EXPECT_NE(third.close(), 0);
}

}  // namespace
