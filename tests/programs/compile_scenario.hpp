// The world of a tarnbuild compile run against the fake compile service: the
// service's JSON answers, a fake service scripted with them, a fresh working
// directory, tarnbuild run against both with the standard credentials and
// platform, and the checks the compile tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/file_contents.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "text/ascii.hpp"

namespace compiletest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ProgramResult;
using text::appendHex;

inline const fs::path certDir = TARN_TEST_CERT_DIR;
inline const fs::path tarnbuildPath = TARNBUILD_PATH;

inline const std::string userName = "ada";
inline const std::string password = "Tr0ub4dor&3 horse";
// "Basic " + base64("ada:Tr0ub4dor&3 horse").
inline const std::string expectedAuthorization = "Basic YWRhOlRyMHViNGRvciYzIGhvcnNl";
inline const std::string platform = "K64F";
inline const std::string taskId = "task-42_a.b~c";

inline const std::string startPath = "/api/v2/tasks/compiler/start/";
inline const std::string pollPath = "/api/v2/tasks/compiler/output/";
inline const std::string binPath = "/api/v2/tasks/compiler/bin/";
inline const std::string startTarget = "POST " + startPath;
inline const std::string pollTarget = "GET " + pollPath + taskId;

inline std::string binTarget(const std::string& query) {
    return "GET " + binPath + "?" + query;
}

// The field dump of a Response decoded from nothing.
inline const std::string emptyResponseDump = "{0 {{     false false []  {0 0 0 0 0 0} 0}}}";

// ---------------------------------------------------------------------------
// JSON answers of the service

// `text` as a JSON string literal.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            appendHex(out, byte, 2);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One "new_messages" element. The members the program ignores always carry
// values, so that rendering them by mistake shows.
struct Message {
    std::string severity{};
    std::string message{};
    std::string type{};
    std::string file{};
    std::string line{};

    std::string json() const {
        return "{\"severity\":" + quoted(severity) + ",\"message\":" + quoted(message) + ",\"type\":" + quoted(type) +
               ",\"file\":" + quoted(file) + ",\"line\":" + quoted(line) +
               R"(,"percent":33.3,"action":"Compile","text":"IGNORED TEXT","col":7})";
    }
};

// A status poll answer ("tasks/compiler/output/...").
struct Answer {
    bool complete = true;
    bool success = true;
    std::string status = "Success!";
    std::string binary = "BUILD/K64F/GCC_ARM/blinky.bin";
    std::string program = "blinky";
    std::string task = taskId;
    std::vector<Message> messages{};

    std::string json() const {
        std::string list;
        for (const auto& message : messages) {
            if (!list.empty()) list += ",";
            list += message.json();
        }
        return std::string(R"({"code":200,"result":{"data":{"task_complete":)") + (complete ? "true" : "false") +
               ",\"new_messages\":[" + list + "],\"task_status\":" + quoted(status) +
               ",\"compilation_success\":" + (success ? "true" : "false") + ",\"binary\":" + quoted(binary) +
               ",\"program\":" + quoted(program) + ",\"task_id\":" + quoted(task) + "}}}";
    }
};

// The download query for Answer's defaults.
inline const std::string defaultQuery =
    "binary=BUILD%2FK64F%2FGCC_ARM%2Fblinky.bin&program=blinky&task_id=task-42_a.b~c";
inline const std::string defaultFile = "blinky.bin";
// Bytes a text comparison would cut short or mangle.
inline const std::string binaryBytes(
    "\x7f"
    "ELF\0\x01\xff\r\n",
    9);

inline std::string startAnswer() {
    return R"({"code":200,"result":{"data":{"task_id":")" + taskId + R"(","task_complete":false,"new_messages":[]}}})";
}

// ---------------------------------------------------------------------------
// Scenario plumbing

// Sets the process's file creation mask for its lifetime; the child
// inherits it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// When each request reached a handler, by path, for checks on the poll rhythm.
class ArrivalLog {
public:
    struct Arrival {
        std::string path;
        Clock::time_point time;
    };

    fake::Handler timed(fake::Handler inner) {
        return [this, inner = std::move(inner)](const fake::RecordedRequest& request) {
            {
                const std::lock_guard lock(mutex_);
                arrivals_.push_back({request.path, Clock::now()});
            }
            return inner(request);
        };
    }
    fake::Handler timed(fake::Reply reply) {
        return timed([reply = std::move(reply)](const fake::RecordedRequest&) { return reply; });
    }

    std::vector<Clock::time_point> timesOf(const std::string& pathPrefix) const {
        const std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> times;
        for (const auto& arrival : arrivals_) {
            if (arrival.path.starts_with(pathPrefix)) times.push_back(arrival.time);
        }
        return times;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

// One run's world: a fake service, a fresh working directory, and tarnbuild
// run against both with the standard credentials and platform.
class Scenario {
public:
    explicit Scenario(fake::Scheme scheme = fake::Scheme::Http) : scheme_(scheme), service_(scheme, certDir) {}

    void answerStart(fake::Reply reply) { service_.route("POST", startPath, arrivals_.timed(std::move(reply))); }
    void answerPolls(const std::vector<Answer>& answers) {
        std::vector<fake::Reply> replies;
        for (const auto& answer : answers) replies.push_back(fake::Reply::json(200, answer.json()));
        answerPollsWith(std::move(replies));
    }
    void answerPollsWith(std::vector<fake::Reply> replies) {
        service_.routePrefix("GET", pollPath, arrivals_.timed(fake::replySequence(std::move(replies))));
    }
    void answerDownload(fake::Reply reply) { service_.route("GET", binPath, arrivals_.timed(std::move(reply))); }
    void answerDownload(std::string bytes) {
        answerDownload(
            fake::Reply{.headers = {{"Content-Type", "application/octet-stream"}}, .body = std::move(bytes)});
    }
    // A start, the given polls and a download of `bytes`.
    void script(const std::vector<Answer>& polls, std::string bytes = binaryBytes) {
        answerStart(fake::Reply::json(200, startAnswer()));
        answerPolls(polls);
        answerDownload(std::move(bytes));
    }

    ProgramResult run(const std::vector<std::string>& extraArgs = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::vector<std::string> args = {"-user", userName,           "-userpass", password,
                                         "-url",  service_.baseUrl(), "-platform", platform};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        testsupport::RunOptions options;
        if (scheme_ == fake::Scheme::Https) options.environment["SSL_CERT_FILE"] = (certDir / "ca.pem").string();
        options.workingDirectory = workDir_.path();
        options.timeout = timeout;
        options.secret = password;
        return testsupport::runProgram(tarnbuildPath, args, options);
    }

    std::vector<fake::RecordedRequest> requests() const { return service_.requests(); }
    std::size_t connectionCount() const { return service_.connectionCount(); }
    const ArrivalLog& arrivals() const { return arrivals_; }
    const fs::path& dir() const { return workDir_.path(); }

private:
    fake::Scheme scheme_;
    ArrivalLog arrivals_;  // before service_: its handlers refer to it
    fake::FakeService service_;
    testsupport::ScratchDirectory workDir_{"tarnbuild-compile"};
};

// ---------------------------------------------------------------------------
// Checks

// "METHOD target" of every request, in order.
inline std::vector<std::string> targets(const std::vector<fake::RecordedRequest>& requests) {
    std::vector<std::string> result;
    for (const auto& request : requests) result.push_back(request.method + " " + request.target);
    return result;
}

// Every request authorised; the start a form post, the others bare GETs.
inline void expectWellFormed(const std::vector<fake::RecordedRequest>& requests) {
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.target);
        EXPECT_EQ(request.headerValues("Authorization"), std::vector<std::string>{expectedAuthorization});
        if (request.method == "POST") {
            EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        } else {
            EXPECT_EQ(request.body, "");
            EXPECT_FALSE(request.hasHeader("Content-Type"));
        }
    }
}

inline void expectOneConnection(const Scenario& scenario) {
    for (const auto& request : scenario.requests()) {
        EXPECT_EQ(request.connection, 0u) << request.method << " " << request.target;
    }
    EXPECT_EQ(scenario.connectionCount(), 1u);
}

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;

inline double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What a successful run with the default answers leaves behind.
inline void expectDefaultDownload(const Scenario& scenario, const ProgramResult& result) {
    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{defaultFile + " 9 bytes"});
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{defaultFile});
    EXPECT_EQ(readFile(scenario.dir() / defaultFile), binaryBytes);
}

}  // namespace compiletest
