// Time and size limits of one exchange.
#pragma once

#include "tarnlink/private_header.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace tarnlink::limits {

using namespace std::chrono_literals;

// Name lookup and TCP connection.
inline constexpr auto connect = 30s;
// TLS handshake, counted from the moment the TCP connection stands.
inline constexpr auto tlsHandshake = 10s;
// Once the request is on its way: the longest silence while waiting for the
// answer or its body.
inline constexpr auto silence = 60s;
// The longest whole exchange, from the first connection to the end of the
// final answer's body, redirects included, so a trickling server cannot hold
// a run for ever.
inline constexpr auto wholeExchange = 10min;

// The largest answer body held in memory, counted after decompression,
// unless the request sets its own limit. Real answers are a few kilobytes;
// a status answer with 100,000 compiler messages is about 20 MiB.
inline constexpr std::size_t bufferedBody = std::size_t{64} << 20;
// The most that an answer's head (status line and headers) may take.
inline constexpr std::size_t answerHead = std::size_t{1} << 20;

// "64 MiB", as messages name a size limit.
inline std::string mebibytes(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

}  // namespace tarnlink::limits
