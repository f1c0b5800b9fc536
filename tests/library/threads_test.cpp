// Clients on threads of their own, side by side against tarnsim: each
// compiles for its own board and gets exactly its own binary; a refused
// board fails only its own thread. Run under ThreadSanitizer too
// (scripts/test --tsan).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "simulator/binary_image.hpp"
#include "support/file_contents.hpp"
#include "support/scratch_directory.hpp"
#include "tarnsim_service.hpp"

namespace {

using namespace std::chrono_literals;

struct Board {
    std::string platform;
    std::string target;  // as the binary's name carries it; empty: refused
    std::string extension;
};

// What one thread saw: the helper's outcome in a form the main thread checks.
struct Seen {
    bool ok = false;
    tarnlink::ErrorKind kind = tarnlink::ErrorKind::Internal;
    std::int32_t serviceCode = 0;
    bool completed = false;
    std::string binaryName;
    std::uint64_t size = 0;
    int messages = 0;
    int polls = 0;
    int logLines = 0;
};

TEST(Threads, ClientsOnTheirOwnThreadsEachGetTheirOwnBoardsBinary) {
    librarytest::TarnsimService service(2);
    const std::vector<Board> boards = {
        {"mbed-lpc1768", "LPC1768", ".bin"},
        {"K64F", "K64F", ".bin"},
        {"NUCLEO_F401RE", "NUCLEO_F401RE", ".bin"},
        {"NRF52_DK", "NRF52_DK", ".hex"},
        {"DISCO_L475VG_IOT01A", "DISCO_L475VG_IOT01A", ".bin"},
        {"NO_SUCH_BOARD", "", ""},
    };
    testsupport::ScratchDirectory out;
    std::vector<Seen> seen(boards.size());
    // Two rounds on the same clients: the second runs on connections the
    // first left open.
    constexpr int rounds = 2;
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            threads.emplace_back([&, i] {
                auto client = service.client();
                int logLines = 0;
                client->SetLog([&logLines](tarnlink::LogLevel, const tarnlink::LogLine&) { ++logLines; });
                std::filesystem::create_directory(out.path() / boards[i].platform);
                tarnlink::CompilePlan plan;
                plan.interval = 20ms;
                plan.limit = 60s;
                plan.directory = (out.path() / boards[i].platform).string();
                Seen& mine = seen[i];
                plan.onMessage = [&mine](const tarnlink::NewMessages&) { ++mine.messages; };
                for (int round = 0; round < rounds; ++round) {
                    auto result = client->Compile(boards[i].platform, "mbed_blinky", plan);
                    mine.ok = result.ok();
                    if (!result) {
                        mine.kind = result.error().kind;
                        mine.serviceCode = result.error().serviceCode;
                        continue;
                    }
                    mine.completed = result.value().completed;
                    mine.polls += result.value().polls;
                    if (result.value().binary) {
                        mine.binaryName = result.value().binary->name;
                        mine.size = result.value().binary->size;
                    }
                }
                mine.logLines = logLines;
            });
        }
        for (auto& thread : threads) thread.join();
    }

    for (std::size_t i = 0; i < boards.size(); ++i) {
        const Board& board = boards[i];
        SCOPED_TRACE(board.platform);
        if (board.target.empty()) {
            EXPECT_FALSE(seen[i].ok);
            EXPECT_EQ(seen[i].kind, tarnlink::ErrorKind::Refused);
            EXPECT_EQ(seen[i].serviceCode, 400);
            EXPECT_EQ(testsupport::entries(out.path() / board.platform), std::set<std::string>{});
            continue;
        }
        ASSERT_TRUE(seen[i].ok) << tarnlink::KindName(seen[i].kind);
        EXPECT_TRUE(seen[i].completed);
        EXPECT_EQ(seen[i].polls, 2 * rounds);
        EXPECT_GT(seen[i].messages, 0);
        const std::string fileName = "mbed_blinky_" + board.target + board.extension;
        const auto file = out.path() / board.platform / fileName;
        EXPECT_EQ(seen[i].binaryName, file.string());
        const std::string expected = tarnsim::binaryImage("mbed_blinky", board.target);
        EXPECT_EQ(seen[i].size, expected.size());
        EXPECT_EQ(testsupport::readFile(file), expected);
        EXPECT_EQ(testsupport::entries(out.path() / board.platform), std::set<std::string>{fileName});
        // The first round wrote it and logged it; the second found it there.
        EXPECT_EQ(seen[i].logLines, 1);
    }
}

}  // namespace
