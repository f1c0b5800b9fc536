/*
 * Compiles the boards on several threads and returns the results in the order of
 * settings.platforms. Workers draw indexes from one atomic counter, each using its own client, and
 * write only to the slot of an index they drew, so the results need no lock. Once the run is
 * stopped or past its deadline, remaining boards are still drawn but get a result without a
 * compile.
 */
#include "tarnci/board_pool.hpp"

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "logging/log.hpp"
#include "tarnci/board_compile.hpp"
#include "tarnlink/tarnlink.hpp"

namespace tarnci {
namespace {

using Clock = std::chrono::steady_clock;

// The client of one worker; its log lines (debug lines, the download's
// size) go to the observer under the board it is working for.
std::unique_ptr<tarnlink::Client> workerClient(const Settings& settings, const Account& account,
                                               BoardObserver& observer, const std::string*& currentBoard) {
    auto client = tarnlink::NewClient(account.user, account.password);
    client->SetDebug(settings.service.debug);
    // The callback refers to the worker's pointer itself, so one client's lines follow it from
    // board to board. The pointer must outlive the client; while it is null, lines are dropped.
    client->SetLog([&observer, &currentBoard](tarnlink::LogLevel, const tarnlink::LogLine& line) {
        std::string text;
        line([&text](std::string_view piece) { text.append(piece); });
        if (currentBoard) observer.note(*currentBoard, text);
    });
    if (!settings.service.url.empty()) client->SetUrl(settings.service.url);
    return client;
}

BoardResult notBegun(const std::string& platform, const std::string& why) {
    BoardResult result;
    result.platform = platform;
    result.status = BoardStatus::TimedOut;
    result.error = why;
    result.started = result.finished = std::chrono::system_clock::now();
    return result;
}

}  // namespace

std::vector<BoardResult> runBoards(const Settings& settings, const Account& account, BoardObserver& observer,
                                   Clock::time_point deadline, const RunStop& stop) {
    const std::size_t count = settings.platforms.size();
    std::vector<BoardResult> results(count);
    std::atomic<std::size_t> next{0};
    const std::uint64_t seed = std::random_device{}();

    auto worker = [&] {
        const std::string* currentBoard = nullptr;
        const auto client = workerClient(settings, account, observer, currentBoard);
        // Each worker leaves on its first index at or past count, so 3 boards and 2 workers take
        // the counter to 5.
        for (std::size_t index = next++; index < count; index = next++) {
            const std::string& platform = settings.platforms[index];
            if (stop.stopped() || Clock::now() >= deadline) {
                results[index] = notBegun(platform, stop.stopped() ? "not begun: stopped by " + stop.why()
                                                                   : "not begun before the run's deadline");
                // compileBoard makes this call for the boards it runs; here it is made for those
                // skipped.
                observer.finished(results[index]);
                continue;
            }
            currentBoard = &platform;
            // Adding the index gives the boards different jitter seeds from one random draw.
            const BoardPlan plan{.platform = platform,
                                 .prog = settings.prog,
                                 .directory = (std::filesystem::path(settings.outputDirectory) / platform).string(),
                                 .limit = settings.limit,
                                 .interval = settings.interval,
                                 .deadline = deadline,
                                 .retries = settings.retries,
                                 .backoff = settings.backoff,
                                 .jitterSeed = seed + index};
            results[index] = compileBoard(*client, plan, stop, observer);
            currentBoard = nullptr;
        }
    };

    const std::size_t workers = std::min<std::size_t>(count, static_cast<std::size_t>(settings.jobs));
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t index = 0; index < workers; ++index) threads.emplace_back(worker);
    // The workers use this function's locals by reference and must have filled their slots before
    // results is returned.
    threads.clear();  // joins
    return results;
}

}  // namespace tarnci
