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
#include "support/scratch_directory.hpp"
#include "tests/support/file_contents.hpp"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using namespace std::chrono_literals;
using namespace platform;

TEST(ReplaceOpenFile, WaitsForAHolderThatLetsGo) {
    testsupport::ScratchDirectory dir;
    const std::string target = dir / "out.bin";
    const std::string made = dir / ".out.bin.new";
    writeFile(target, "old");
    writeFile(made, "new");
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
    EXPECT_EQ(readFile(target), "new");
}

TEST(ReplaceOpenFile, FailsWithEbusyWhileTheTargetStaysOpen) {
    testsupport::ScratchDirectory dir;
    const std::string target = dir / "out.bin";
    const std::string made = dir / ".out.bin.new";
    writeFile(target, "old");
    writeFile(made, "new");
    std::ifstream holder(target, std::ios::binary);
    ASSERT_TRUE(holder.is_open());
    errno = 0;
    EXPECT_FALSE(replaceFile(made, target));
    EXPECT_EQ(errno, EBUSY) << std::strerror(errno);
    holder.close();
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(readFile(made), "new");
}

}  // namespace
