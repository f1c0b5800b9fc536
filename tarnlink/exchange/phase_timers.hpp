// The time limits of one transfer, phase by phase: the whole exchange
// (redirects included), the TCP connection, the TLS handshake, each to its
// own limit (CURLOPT_CONNECTTIMEOUT alone bounds the two together), and,
// once the request is on its way, the silence counted from the request or
// from the last bytes that moved either way (exchange_limits.hpp).
//
// The exchange's progress callback asks check() about once a second while
// libcurl waits, so a limit is kept to within about a second.
#pragma once

#include "tarnlink/private_header.hpp"

#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tarnlink/error.hpp"

namespace tarnlink {

class PhaseTimers {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the connection phase now; `deadline` ends the whole exchange.
    PhaseTimers(Clock::time_point deadline, bool overTls) : deadline_(deadline), overTls_(overTls) {}

    Clock::time_point deadline() const { return deadline_; }

    // libcurl made `socket` for the transfer: check() watches it for its TCP
    // peer. libcurl's own connect time cannot tell when the TCP connection
    // stands: it is only set once the TLS handshake is done too.
    void socketMade(curl_socket_t socket) { sockets_.push_back(socket); }
    // Connected (and TLS done): the request is about to go, and the silence
    // is counted from now.
    void requestReady() {
        requestReady_ = true;
        lastArrival_ = Clock::now();
    }
    // Bytes of the answer arrived.
    void arrived() { lastArrival_ = Clock::now(); }

    // The limit that has passed, as the error that stops the transfer;
    // `bytesMoved` is what has been sent and received so far.
    std::optional<Error> check(curl_off_t bytesMoved);

private:
    bool tcpConnected() const;
    std::optional<Error> checkSilence(Clock::time_point now, curl_off_t bytesMoved);

    Clock::time_point start_ = Clock::now();
    Clock::time_point deadline_;
    bool overTls_;
    bool requestReady_ = false;
    Clock::time_point lastArrival_;                 // of the last answer bytes, or when the request went
    curl_off_t bytesMoved_ = 0;                     // sent and received, as check() last saw
    std::vector<curl_socket_t> sockets_;            // made for this transfer
    std::optional<Clock::time_point> connectedAt_;  // first seen with a TCP peer
};

// The message of an exchange past its whole limit.
std::string wholeExchangeExpired();

}  // namespace tarnlink
