// A consumer of the installed tarnlink library: compiles one program for
// several boards at once, one client on a thread of its own per board, and
// stores each binary under OUT_DIR/BOARD/. A board the service refuses is
// reported and the others are still built.
//   several_boards BASE_URL USER PROGRAM OUT_DIR BOARD...   (the password in $TARN_PASSWORD)
// Prints one line per board, in the order given; exit status 0 when every
// board was built, 1 otherwise.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tarnlink/tarnlink.hpp"

namespace {

struct Job {
    std::string board;
    std::string line;  // what to print for it
    bool built = false;
};

void build(Job& job, const std::string& url, const std::string& user, const std::string& password,
           const std::string& program, const std::filesystem::path& outDir) {
    auto client = tarnlink::NewClient(user, password);
    client->SetUrl(url);
    const std::filesystem::path directory = outDir / job.board;
    std::error_code made;
    std::filesystem::create_directories(directory, made);
    if (made) {
        job.line = job.board + ": cannot make " + directory.string() + ": " + made.message();
        return;
    }
    tarnlink::CompilePlan plan;
    plan.interval = std::chrono::seconds(1);
    plan.limit = std::chrono::minutes(2);
    plan.directory = directory.string();
    int warnings = 0;
    plan.onMessage = [&warnings](const tarnlink::NewMessages& message) {
        if (message.Severity == "warning") ++warnings;
    };
    // A hard bound on the whole run of this board, pauses included.
    tarnlink::CallOptions options;
    options.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);

    auto result = client->Compile(job.board, program, plan, options);
    if (!result) {
        const tarnlink::Error& error = result.error();
        std::string message = error.message;
        if (message.empty()) tarnlink::WriteMessage(error, [&message](std::string_view piece) { message += piece; });
        job.line = job.board + ": " + std::string(tarnlink::KindName(error.kind)) + ": " + client->HideSecrets(message);
        return;
    }
    const tarnlink::CompileResult& compiled = result.value();
    if (!compiled.completed) {
        job.line = job.board + ": not complete after the limit (task " + compiled.taskId + ")";
    } else if (!compiled.last.CompilationSuccess()) {
        job.line = job.board + ": " + compiled.last.TaskStatus();
    } else {
        job.built = true;
        job.line = job.board + ": built " + compiled.binary->name + " (" + std::to_string(compiled.binary->size) +
                   " bytes, " + std::to_string(warnings) + " warnings)";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: " << argv[0] << " BASE_URL USER PROGRAM OUT_DIR BOARD...  (password in $TARN_PASSWORD)\n";
        return 2;
    }
    const char* password = std::getenv("TARN_PASSWORD");
    std::vector<Job> jobs;
    for (int i = 5; i < argc; ++i) jobs.push_back(Job{argv[i], {}, false});
    std::vector<std::thread> threads;
    for (Job& job : jobs) {
        threads.emplace_back(build, std::ref(job), argv[1], argv[2], password ? password : "", argv[3], argv[4]);
    }
    for (std::thread& thread : threads) thread.join();

    bool allBuilt = true;
    for (const Job& job : jobs) {
        std::cout << job.line << '\n';
        allBuilt = allBuilt && job.built;
    }
    return allBuilt ? 0 : 1;
}
