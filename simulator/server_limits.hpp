// The bounds the simulator's HTTP server holds every connection to, so that
// no client, slow, idle or hostile, can hold the others up or make the
// simulator grow. man/tarnsim.1 states them.
#pragma once

#include <chrono>
#include <cstddef>

namespace tarnsim {

struct ServerLimits {
    std::size_t headBytes = 16 * 1024;   // request line and header lines together
    std::size_t targetBytes = 8 * 1024;  // the request target alone
    std::size_t headerFields = 100;
    std::size_t bodyBytes = 64 * 1024;  // whatever its framing; the service's forms are small
    // From the connection's start: the TLS handshake (or the first bytes of
    // plain HTTP sent to the TLS port).
    std::chrono::milliseconds handshakeTime{5000};
    // A whole request, from the handshake or from the previous answer; longer
    // than tarnbuild's 3-second pause between polls, so a run keeps its
    // connection.
    std::chrono::milliseconds requestTime{10000};
    std::chrono::milliseconds answerTime{10000};  // for the client to take an answer
    // After a refusal, what the client still sends is read and dropped for
    // this long, so it sees the answer instead of a reset connection.
    std::chrono::milliseconds lingerTime{1000};
    std::size_t connectionsPerPeer = 256;  // open at once from one client address
    std::size_t connections = 512;         // open at once in all
};

}  // namespace tarnsim
