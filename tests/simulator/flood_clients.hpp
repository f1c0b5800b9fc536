// Hostile clients on loopback for the flood test: connections that trickle a
// TLS handshake, that finish it and trickle a request head, or that connect
// and say nothing, each from a chosen 127.x source address, and each
// reconnecting when the server drops it. One background thread drives them
// all, bounded in count (the groups' sizes, and at most 64 reconnections
// every 20 ms) and in time (until the object goes).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace simulatortest {

class FloodClients {
public:
    enum class Kind { TrickledHandshake, TrickledHead, Idle };

    struct Group {
        Kind kind;
        std::string source;  // "127.0.0.2": the address the connections come from
        int count;
    };

    // Starts the flood against 127.0.0.1:`port`.
    FloodClients(int port, std::vector<Group> groups);
    // Stops it and closes every connection.
    ~FloodClients();
    FloodClients(const FloodClients&) = delete;
    FloodClients& operator=(const FloodClients&) = delete;

    std::size_t connections() const { return connections_; }  // made so far, reconnections included
    std::size_t drops() const { return drops_; }              // closed by the server so far
    std::size_t handshakes() const { return handshakes_; }    // TLS handshakes finished so far

private:
    void run(int port, std::vector<Group> groups);

    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> drops_{0};
    std::atomic<std::size_t> handshakes_{0};
    std::thread thread_;
};

}  // namespace simulatortest
