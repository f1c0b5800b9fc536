// Where a download goes besides a named file: the service's name under a
// directory (with the current directory's safety rules), or the caller's
// sink. Against tarnsim.
#include <gtest/gtest.h>

#include <string>

#include "simulator/binary_image.hpp"
#include "support/file_contents.hpp"
#include "support/scratch_directory.hpp"
#include "tarnsim_service.hpp"

namespace {

using tarnlink::ErrorKind;

// Each test starts from a compile that has already finished: `done` holds its complete, successful
// status, and the download calls take that status as their argument. The `1` given to the service
// makes the first status answer the complete one, so SetUp asks once and needs no polling loop.
class DownloadPlaces : public testing::Test {
protected:
    void SetUp() override {
        client = service.client();
        auto started = client->StartCompile("K64F", "mbed_blinky");
        ASSERT_TRUE(started.ok()) << started.error().message;
        // The `&&` below keeps `value()` from being reached on a failed fetch, and a failed ASSERT
        // here keeps the test body from running with an empty `done`.
        auto status = client->FetchStatus(started.value().TaskId());
        ASSERT_TRUE(status.ok() && status.value().CompilationSuccess());
        done = status.value();
    }

    // Declared before `client`, so it is destroyed after it: the service outlives the client that
    // talks to it.
    librarytest::TarnsimService service{1};
    std::unique_ptr<tarnlink::Client> client;
    tarnlink::Response done;
    const std::string image = tarnsim::binaryImage("mbed_blinky", "K64F");
};

TEST_F(DownloadPlaces, IntoADirectoryUnderTheServicesName) {
    testsupport::ScratchDirectory directory;
    auto first = client->DownloadBinaryInto(done, directory.path().string());
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first.value().name, (directory.path() / "mbed_blinky_K64F.bin").string());
    EXPECT_TRUE(first.value().written);
    EXPECT_EQ(testsupport::readFile(directory.path() / "mbed_blinky_K64F.bin"), image);
    // The same image is already in place, so the second call succeeds but reports that it wrote
    // nothing.
    auto again = client->DownloadBinaryInto(done, directory.path().string());
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value().written);
}

// The service's name is checked as in the current directory, and the
// directory must be there.
TEST_F(DownloadPlaces, IntoADirectoryRefusesWhatTheCurrentDirectoryRefuses) {
    testsupport::ScratchDirectory directory;
    struct Case {
        const char* name;
        // Takes the place of the name the service gave. For "builds/.profile" the refusal names
        // ".profile", so it is the last part of the path that is judged.
        std::string binary;
        std::string directory;
        std::string message;  // the start of the error's message
    } cases[] = {
        {"hidden name", "builds/.profile", directory.path().string(), "refusing the file name \".profile\""},
        {"control character", "a\x1b]0;x.bin", directory.path().string(), "refusing the file name"},
        {"missing directory", "x.bin", (directory.path() / "nowhere").string(), "download directory"},
        {"directory is a file", "x.bin", (directory.path() / "plain").string(), "download directory"},
    };
    testsupport::writeFile(directory.path() / "plain", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for each case, so the fixture's own status keeps its real name.
        tarnlink::Response named = done;
        named.Result.Data.Binary = c.binary;
        auto refused = client->DownloadBinaryInto(named, c.directory);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind, ErrorKind::File);
        EXPECT_TRUE(refused.error().message.starts_with(c.message)) << refused.error().message;
    }
    // "plain" was put there by the test itself; no refusal may add a file or create "nowhere".
    EXPECT_EQ(testsupport::entries(directory.path()), std::set<std::string>{"plain"});
}

TEST_F(DownloadPlaces, ToASinkPieceByPiece) {
    std::string taken;
    int pieces = 0;
    auto sunk = client->DownloadBinaryTo(done, [&](std::string_view piece) {
        taken.append(piece);
        ++pieces;
        // True asks for the next piece; the test below returns false.
        return true;
    });
    ASSERT_TRUE(sunk.ok()) << sunk.error().message;
    EXPECT_EQ(taken, image);
    EXPECT_GT(pieces, 0);
    // With no directory involved, the name is the service's bare file name.
    EXPECT_EQ(sunk.value().name, "mbed_blinky_K64F.bin");
    EXPECT_EQ(sunk.value().size, image.size());
}

TEST_F(DownloadPlaces, ASinkThatRefusesStopsTheDownload) {
    auto refused = client->DownloadBinaryTo(done, [](std::string_view) { return false; });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::File);
}

}  // namespace
