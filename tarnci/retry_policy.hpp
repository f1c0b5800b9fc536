// Which failures tarnci tries again, and how long it waits first.
//
// Transient: no usable answer (a refused or reset connection, a malformed
// answer), a TLS failure (the library does not tell an interrupted
// handshake from a refused certificate, so both are tried again, a bounded
// number of times), a silence or time limit of the exchange, and the HTTP
// statuses 502, 503 and 504 of a failing front end. Never tried again: a
// refusal by the service (its JSON code), 401 and 403, any other status, an
// answer that does not decode, and local failures (files, memory).
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

#include "tarnlink/error.hpp"

namespace tarnci {

bool isTransient(const tarnlink::Error& error);

// Exponential backoff with jitter: before retry n (from 1) it waits between
// half and all of first * 2^(n-1), capped at a minute, so that boards that
// failed together do not come back together.
class Backoff {
public:
    Backoff(std::chrono::milliseconds first, std::uint64_t seed);
    std::chrono::milliseconds waitBefore(int retry);

private:
    std::chrono::milliseconds first_{};
    std::mt19937_64 generator_{};
};

}  // namespace tarnci
