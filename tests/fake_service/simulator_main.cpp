// A local stand-in for the compile service, for trying tarnbuild by hand.
//
//   fake_compile_service [--tls CERT_DIR] [--seconds N]
//
// Prints its base address on the first line of standard output, then serves
// one scripted compile for every start request: a first status answer with
// a warning, a second one that reports success, and a small binary. Stops
// after N seconds (default 60) or on SIGINT/SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake_service/fake_service.hpp"

namespace {

const char* const startAnswer = R"({"code":200,"result":{"data":{"task_id":"sim-1","task_complete":false}}})";

const char* const busyAnswer = R"({"code":200,"result":{"data":{
  "task_id":"sim-1","task_complete":false,"task_status":"compiling",
  "new_messages":[
    {"severity":"info","type":"progress","action":"Compile","file":"main.cpp","message":"Compile: main.cpp","percent":40},
    {"severity":"warning","type":"cc","file":"main.cpp","line":"12","col":9,"message":"unused variable 'x' [-Wunused-variable]"}
  ]}}})";

const char* const doneAnswer = R"({"code":200,"result":{"data":{
  "task_id":"sim-1","task_complete":true,"compilation_success":true,"task_status":"Success!",
  "binary":"mbed_blinky_LPC1768.bin","program":"mbed_blinky","time_taken":4.5,
  "new_messages":[{"severity":"info","type":"progress","action":"Link","message":"Link: mbed_blinky","percent":100}],
  "link_totals":{"code":11200,"rodata":800,"rwdata":96,"zidata":1024}}}})";

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    std::string certDir;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--tls") {
            certDir = argv[i + 1];
        } else if (option == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: %s [--tls CERT_DIR] [--seconds N]\n", argv[0]);
            return 2;
        }
    }

    fake::FakeService service(certDir.empty() ? fake::Scheme::Http : fake::Scheme::Https, certDir);
    service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startAnswer));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        fake::replySequence({fake::Reply::json(200, busyAnswer), fake::Reply::json(200, doneAnswer)}));
    service.route("GET", "/api/v2/tasks/compiler/bin/",
                  fake::Reply{.headers = {{"Content-Type", "application/octet-stream"}}, .body = "\x7f" "BINARY-lpc1768"});

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::printf("%s\n", service.baseUrl().c_str());
    std::fflush(stdout);
    for (int tenths = 0; tenths < seconds * 10 && !stopRequested; ++tenths) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}
