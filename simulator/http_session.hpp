// The HTTP side of one connection, apart from its socket: takes the bytes the
// client sends, reads requests out of them within the server's limits, has
// each answered by the RequestHandler, and says what to send back and when
// to close. Every request gets exactly one answer (a "100 Continue" before
// it at most) or the connection closes; a request refused mid-way is
// answered 400, 413, 414, 417 or 431 and ends the connection. Knows
// nothing of sockets and time, so the fuzz target drives it directly.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "simulator/request_handler.hpp"
#include "simulator/request_log.hpp"
#include "simulator/request_reader.hpp"
#include "simulator/server_limits.hpp"

namespace tarnsim {

class HttpSession {
public:
    // Where the connection stands, for the server's choice of a connection
    // to close when it is full.
    enum class Stage {
        Requesting,  // a request (or the first) is under way
        Idle,        // answered, and nothing of the next request has come
        Closing,     // the last answer is given: nothing more is read
    };

    // What to send next; after it, the connection closes when `close` is set.
    // An answer a scripted fault paces is to be sent as `pacing` says; one
    // cut mid-way holds its head and half its body only, and the
    // connection closes after it.
    struct Output {
        std::string bytes{};
        bool close = false;
        std::string logLine{};      // to log once it is sent; empty for "100 Continue"
        std::string note{};         // to log at once: why the answer is a 500
        std::size_t headBytes = 0;  // the answer's head: the first headBytes of `bytes`
        AnswerPacing pacing{};
    };

    // With `wrongProtocol`, the client sent plain HTTP to the TLS port: its
    // request is read within the limits and answered 400.
    HttpSession(RequestHandler& handler, const ServerLimits& limits, std::string peerAddress, int peerPort,
                bool wrongProtocol = false);

    // How many more bytes the session takes now: it holds at most
    // limits.headBytes unread.
    std::size_t room() const { return closing_ ? 0 : limits_.headBytes - input_.size(); }
    // Takes bytes the client sent, at most room() of them.
    void receive(std::string_view bytes);

    // What to send now, or nullopt when more input is needed (or, once
    // closing, never anything more).
    std::optional<Output> next();

    Stage stage() const;

    // The log line of a request cut short by the request time (408), or ""
    // when none was under way.
    std::string timedOut() const;

private:
    std::optional<Output> afterHead();
    Output answer();
    Output refuse(int status, const std::string& message);
    Output reply(const ServiceReply& reply, unsigned version, bool keepAlive, RequestRecord logged);
    RequestRecord record() const;
    RequestRecord partialRecord() const;
    ServiceRequest serviceRequest();

    RequestHandler& handler_;
    const ServerLimits& limits_;
    std::string peerAddress_;
    int peerPort_;
    bool wrongProtocol_;
    std::string input_;
    std::optional<RequestReader> reader_;
    bool headHandled_ = false;
    bool answeredOnce_ = false;
    bool closing_ = false;
};

}  // namespace tarnsim
