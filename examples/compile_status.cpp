// A consumer of the installed tarnlink library: starts a compile on the
// service, polls the task until it completes, and prints its status.
//   compile_status BASE_URL USER PROGRAM PLATFORM    (the password in $TARN_PASSWORD)
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "tarnlink/tarnlink.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " BASE_URL USER PROGRAM PLATFORM  (password in $TARN_PASSWORD)\n";
        return 2;
    }
    const char* password = std::getenv("TARN_PASSWORD");
    auto client = tarnlink::NewClient(argv[2], password ? password : "");
    client->SetUrl(argv[1]);

    // A failed exchange ends the process inside the library, with a log line.
    auto [task, error] = client->CompileStart(argv[4], argv[3]);
    for (int poll = 0; !error && !task->TaskComplete() && poll < 30; ++poll) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::tie(task, error) = client->CompileStatus(task->TaskId());
    }
    if (error) {
        std::cerr << error->message << '\n';
        return 1;
    }
    std::cout << task->TaskStatus() << '\n';
    return task->TaskComplete() && task->CompilationSuccess() ? 0 : 1;
}
