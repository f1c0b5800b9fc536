// The service the benchmarks run against: the simulator's routes (its
// accounts, compile tasks, answers) served over TLS on 127.0.0.1 by the test
// suite's fake service, with what the benchmarks need on top:
//
//   - a successful compile's binary is the bytes of one file of the bench's
//     choosing, of any size, in place of the simulator's small made-up one;
//     the simulator still decides whether a download request is valid. The
//     file is read as each answer is sent, so its size costs no memory;
//   - every repository creation meets a service that holds no repository
//     yet, so the same creation can be measured again and again;
//   - GET /bench/counters answers {"connections":..,"tls_handshakes":..,
//     "tls_resumed":..,"requests":..}, counted since the start;
//   - every request is logged on standard error before it is answered, in
//     one line: "request conn=N METHOD TARGET status=S headers[...] body[...]",
//     headers sorted by name, so that two clients' requests can be compared
//     byte for byte.
//
// Counted since the start: every TCP connection, including the ones that ask
// for the counters; every TLS handshake the server finished its side of, and
// of them the resumed ones; every request once logged, a request for the
// counters included.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "fake_service/fake_service.hpp"
#include "simulator/accounts.hpp"
#include "simulator/compile_tasks.hpp"
#include "simulator/routing.hpp"

namespace bench {

struct ServiceSettings {
    std::filesystem::path certDir;     // holds server.pem and server.key
    std::filesystem::path binaryFile;  // the binary of every successful compile
    int pollsToComplete = 1;           // status polls until a compile completes
    std::string user;                  // the one account
    std::string password;
};

class SimulatedService {
public:
    // Starts serving on background threads. Throws std::runtime_error when
    // the certificate or the binary cannot be read or no port can be bound,
    // and std::invalid_argument for a bad setting (polls, account).
    explicit SimulatedService(const ServiceSettings& settings);

    // "https://127.0.0.1:PORT/api/v2/".
    std::string baseUrl() const { return fake_.baseUrl(); }

    // Drops what the fake service keeps of the requests so far (they are
    // logged already), so that a long run does not grow.
    void forgetRecordedRequests() { fake_.takeRequests(); }

private:
    fake::Reply answer(const fake::RecordedRequest& request);
    fake::Reply counters(const fake::RecordedRequest& request);
    void log(const fake::RecordedRequest& request, int status);

    tarnsim::Accounts accounts_;
    tarnsim::CompileTasks tasks_;
    std::filesystem::path binaryFile_;
    std::atomic<std::size_t> requests_{0};
    std::mutex logMutex_;
    // Declared last: its threads use the members above until it is gone.
    fake::FakeService fake_;
};

}  // namespace bench
