// The server the benchmarks run against: HTTPS on 127.0.0.1 (port chosen by
// the system), built from the fake service's parts (its connection counting
// thread pool and its way of writing answers), answering the routes that
// tarnrepo and tarnbuild use:
//
//   POST /api/v2/repo/                        a created repository
//   POST /api/v2/tasks/compiler/start/        a new task (see CompileTasks)
//   GET  /api/v2/tasks/compiler/output/ID     the task's next status answer
//   GET  /api/v2/tasks/compiler/bin/          the binary file, streamed
//   GET  /bench/counters                      {"connections":..,"tls_handshakes":..,
//                                              "tls_resumed":..,"requests":..}
//
// The binary is sent straight from a read-only mapping of the file, so even a
// large one costs the server no copy. Every request is logged on standard
// error in one line: "request conn=N METHOD TARGET status=S headers[...] body[...]",
// headers sorted by name, so two clients' requests can be compared.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/compile_tasks.hpp"
#include "bench/mapped_file.hpp"
#include "fake_service/connection_tracker.hpp"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace bench {

struct ServiceSettings {
    std::filesystem::path certDir;     // holds server.pem and server.key
    std::filesystem::path binaryFile;  // what tasks/compiler/bin/ sends
    std::size_t pollsToComplete = 1;
    std::size_t messagesPerPoll = 2;
};

// Counted since the server started. Every TCP connection counts, including
// the ones that ask for these counters; a TLS handshake counts once done,
// resumed or not, and `tlsResumed` counts those that resumed a session; a
// request counts once answered, so a request for the counters does not count
// itself but its connection and handshake do.
struct Counters {
    std::size_t connections = 0;
    long tlsHandshakes = 0;
    long tlsResumed = 0;
    std::size_t requests = 0;
};

class BenchService {
public:
    // Starts serving on background threads. Throws std::runtime_error when
    // the certificate cannot be loaded or no port can be bound, and
    // std::system_error when the binary file cannot be read.
    explicit BenchService(const ServiceSettings& settings);
    // Stops accepting and waits for the server's threads.
    ~BenchService();
    BenchService(const BenchService&) = delete;
    BenchService& operator=(const BenchService&) = delete;

    // "https://127.0.0.1:PORT/api/v2/".
    std::string baseUrl() const;
    Counters counters() const;

private:
    void installRoutes();
    void serveStatus(const std::string& taskId, httplib::Response& response);
    void serveBinary(httplib::Response& response) const;
    void serveCounters(httplib::Response& response) const;
    void logRequest(const httplib::Request& request, const httplib::Response& response);
    void startListening();

    fake::ConnectionTracker connections_;
    CompileTasks tasks_;
    MappedFile binary_;
    std::atomic<std::size_t> requests_{0};
    std::mutex logMutex_;
    // Declared last: its threads use the members above until it is stopped.
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = -1;
    std::atomic<bool> listenerFinished_{false};
    std::thread listener_;
};

}  // namespace bench
