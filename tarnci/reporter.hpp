// Shows the run as it goes and writes the report at the end.
//
// While the boards run: with -format text, each compiler message as
// tarnbuild prints it and each final status, prefixed "[BOARD] ", on
// standard output; with -format github, warnings and errors with a file as
// workflow-command annotations and the other lines as with text; with json
// and junit, nothing on standard output until the end. In every format the
// retries, failures, time-outs and saved binaries are log lines on standard
// error, prefixed by the board. On a terminal (standard error), a block of
// live lines, one per board, shows what each is doing.
//
// At the end: the summary table (text, github, after the annotations of the
// boards that did not build), or the JSON or JUnit document.
//
// Every method may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarnci/board_observer.hpp"
#include "tarnci/command_line.hpp"
#include "tarnci/report_documents.hpp"

namespace text {
class SecretSet;
}

namespace tarnci {

class Reporter : public BoardObserver {
public:
    // `secrets` are hidden from every line, as a last guard: the boards'
    // texts arrive with their own clients' secrets hidden already.
    Reporter(const Settings& settings, const text::SecretSet& secrets);
    ~Reporter() override;
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    void phase(const std::string& platform, std::string_view what) override;
    void message(const std::string& platform, const tarnlink::NewMessages& message) override;
    void taskStatus(const std::string& platform, const std::string& status) override;
    void note(const std::string& platform, const std::string& line) override;
    void finished(const BoardResult& result) override;

    // Ends the live lines and writes the final report.
    void finish(const RunSummary& summary);

private:
    struct LiveState {
        std::string what = "queued";
        std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    };

    void printOut(const std::string& line);
    void liveErase();
    void liveDraw();

    const Settings& settings_;
    const text::SecretSet& secrets_;
    std::mutex mutex_{};
    bool live_ = false;
    std::size_t drawnLines_ = 0;
    std::vector<std::string> order_{};
    std::map<std::string, LiveState> states_{};
    std::jthread ticker_{};
};

}  // namespace tarnci
