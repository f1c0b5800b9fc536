// Runs tarnsim as a background process for the length of a test.
//
// The constructor starts it and waits for the lines it prints once it
// listens (the CA file, unless -plain, and the API base address); the
// destructor stops it with SIGTERM. Its standard error goes to a file, so
// the request log can be read at any time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace simulatortest {

class SimulatorProcess {
public:
    // Starts `program` with `args` and exactly the `environment` given.
    // Throws std::runtime_error when it does not print its base address
    // within a few seconds; the message holds what it wrote.
    SimulatorProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& environment);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The file named on the "CA certificate: " line; empty with -plain.
    const std::string& caFile() const { return caFile_; }
    // The address on the "API base address: " line.
    const std::string& baseUrl() const { return baseUrl_; }
    // "https://127.0.0.1:PORT": the base address without "/api/v2/".
    std::string origin() const;
    pid_t pid() const { return pid_; }
    // Everything written on standard output before the base address.
    const std::vector<std::string>& startLines() const { return startLines_; }

    // Everything it wrote on standard error so far.
    std::string log() const;
    // The log once `ready` holds for it, or after `timeout` as it is then.
    // tarnsim logs a request after answering it, so a client may end before
    // the line of its last request is written.
    std::string waitForLog(const std::function<bool(const std::string&)>& ready,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Sends `signal` and waits for the process to end (killing it after
    // `patience`); returns its exit status, or nullopt when a signal ended it.
    std::optional<int> stop(int signal, std::chrono::milliseconds patience = std::chrono::seconds(10));

private:
    void readStartLines(std::chrono::milliseconds timeout);

    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    platform::File output_;
    std::string caFile_;
    std::string baseUrl_;
    std::vector<std::string> startLines_;
    std::optional<std::optional<int>> ended_;
};

}  // namespace simulatortest
