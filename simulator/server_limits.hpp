// The bounds the simulator's HTTP server holds every connection to, so that
// no client, slow, idle or hostile, can hold the others up or make the
// simulator grow. Every part of a request is bounded before it is buffered.
// man/tarnsim.1 states them.
#pragma once

#include <chrono>
#include <cstddef>

namespace tarnsim {

struct ServerLimits {
    // The request line and header lines together, with the empty line that
    // ends them: a head of 16,385 bytes is refused (431, or 414 when its
    // request line alone does not end within it).
    std::size_t headBytes = 16 * 1024;
    std::size_t targetBytes = 8 * 1024;  // the request target alone (414)
    std::size_t fieldBytes = 8 * 1024;   // one header or trailer line, name and value (431)
    std::size_t headerFields = 100;      // (431)
    // The line before each chunk: its size in hex and any extensions (400).
    // A chunk size needs at most 16 digits; extensions carry nothing we use.
    std::size_t chunkLineBytes = 256;
    std::size_t trailerFields = 20;       // after the last chunk (431)
    std::size_t trailerBytes = 4 * 1024;  // all of them together (431)
    // Whatever its framing, refused (413) as soon as a Content-Length or a
    // chunk size would pass it, before the bytes are read.
    std::size_t bodyBytes = 64 * 1024;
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
    // Open at once from one client address, and in all. A newcomer beyond
    // either is not turned away: the connection that has made the least
    // progress for longest makes room (see ConnectionSlots).
    std::size_t connectionsPerPeer = 256;
    std::size_t connections = 512;
    // A connection younger than this is closed to make room only when no
    // older stalled one is left: time for a client on a busy machine to
    // get its first bytes across.
    std::chrono::milliseconds newcomerGrace{1000};
};

}  // namespace tarnsim
