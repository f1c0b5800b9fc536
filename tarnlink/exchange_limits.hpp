// Time limits of one exchange.
#pragma once

#include <chrono>

namespace tarnlink::limits {

using namespace std::chrono_literals;

// Name lookup and TCP connection.
inline constexpr auto connect = 30s;
// TLS handshake, counted from the moment the TCP connection stands.
inline constexpr auto tlsHandshake = 10s;
// Once connected: the longest silence while waiting for the answer or its body.
inline constexpr auto silence = 60s;
// Once connected: the longest whole exchange, so a trickling server cannot
// hold a run for ever.
inline constexpr auto wholeExchange = 10min;

}  // namespace tarnlink::limits
