// Windows refuses to replace a file that another handle holds open. The
// replacement waits about a second for a holder that lets go (an antivirus
// scanner, an indexer), then fails with EBUSY: not a lack of permission,
// which the download would work around by overwriting the file in place.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/file_system.hpp"
#include "scratch_directory.hpp"

namespace {

using namespace std::chrono_literals;
using namespace platform;

std::string contents(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

TEST(ReplaceOpenFile, WaitsForAHolderThatLetsGo) {
    platformtest::ScratchDirectory dir;
    const std::string target = dir / "out.bin";
    const std::string made = dir / ".out.bin.new";
    write(target, "old");
    write(made, "new");
    auto holder = std::make_unique<std::ifstream>(target, std::ios::binary);
    ASSERT_TRUE(holder->is_open());
    std::thread letGo([&] {
        std::this_thread::sleep_for(300ms);
        holder.reset();
    });
    const bool replaced = replaceFile(made, target);
    const int error = errno;
    letGo.join();
    ASSERT_TRUE(replaced) << std::strerror(error);
    EXPECT_EQ(contents(target), "new");
}

TEST(ReplaceOpenFile, FailsWithEbusyWhileTheTargetStaysOpen) {
    platformtest::ScratchDirectory dir;
    const std::string target = dir / "out.bin";
    const std::string made = dir / ".out.bin.new";
    write(target, "old");
    write(made, "new");
    std::ifstream holder(target, std::ios::binary);
    ASSERT_TRUE(holder.is_open());
    errno = 0;
    EXPECT_FALSE(replaceFile(made, target));
    EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
    holder.close();
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(contents(made), "new");
}

}  // namespace
