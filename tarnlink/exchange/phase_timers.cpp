/*
 * Turns clock readings into at most one timeout error per poll. check() tests the whole deadline
 * first, then either the silence once requestReady() was called or the connection phases before
 * that. A connection is dated by the poll that first sees a peer, and both that poll and the byte
 * count it was given are remembered for the next one.
 */
#include "tarnlink/exchange/phase_timers.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/socket.hpp"
#include "tarnlink/exchange/exchange_limits.hpp"

namespace tarnlink {

std::string wholeExchangeExpired() {
    return "exchange not done within " + std::to_string(std::chrono::minutes(limits::wholeExchange).count()) +
           " min, redirects included";
}

bool PhaseTimers::tcpConnected() const {
    return std::any_of(sockets_.begin(), sockets_.end(),
                       [](curl_socket_t socket) { return platform::hasPeer(static_cast<std::uintptr_t>(socket)); });
}

std::optional<Error> PhaseTimers::checkSilence(Clock::time_point now, curl_off_t bytesMoved) {
    // Bytes sent count too, so a long upload restarts the silence although arrived() is not called
    // for it.
    if (bytesMoved != bytesMoved_) {
        bytesMoved_ = bytesMoved;
        lastArrival_ = now;
    }
    if (now - lastArrival_ >= limits::silence) {
        return Error{"nothing received for " + std::to_string(std::chrono::seconds(limits::silence).count()) + " s",
                     ErrorKind::Timeout};
    }
    return std::nullopt;
}

std::optional<Error> PhaseTimers::check(curl_off_t bytesMoved) {
    auto now = Clock::now();
    if (now >= deadline_) return Error{wholeExchangeExpired(), ErrorKind::Timeout};
    if (requestReady_) return checkSilence(now, bytesMoved);
    // Stamped once: the handshake limit runs from this poll, not from start_.
    if (!connectedAt_ && tcpConnected()) connectedAt_ = now;
    if (!connectedAt_) {
        if (now - start_ >= limits::connect) return Error{"connection not made within 30 s", ErrorKind::Timeout};
    } else if (overTls_ && now - *connectedAt_ >= limits::tlsHandshake) {
        return Error{"TLS handshake timeout", ErrorKind::Timeout};
    }
    return std::nullopt;
}

}  // namespace tarnlink
