// The simulator's HTTP(S) server: one thread serving every connection
// asynchronously within ServerLimits, each request through Routes, each
// logged on standard error in one line. Nothing one connection does or
// suffers ends the server.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "certificates/certificates.hpp"
#include "simulator/request_handler.hpp"
#include "simulator/server_limits.hpp"

namespace tarnsim {

class HttpServer {
public:
    // HTTPS with `identity` (its certificate and key), or plain HTTP when
    // `identity` is null. Throws std::runtime_error when TLS cannot be set up.
    explicit HttpServer(const certificates::Identity* identity, const ServerLimits& limits = {});
    // Stops serving; every connection is closed.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds to `host` (an address or a name; IPv6 addresses may come in
    // brackets) and `port` (0: a free port); returns the port. Throws
    // std::runtime_error when binding fails.
    int bind(const std::string& host, int port);

    // The address it listens on, as bound ("0.0.0.0", "::1", ...); before stop().
    std::string listeningAddress() const;
    // Whether that address reaches only this machine.
    bool listensOnLoopbackOnly() const;

    // Serves every connection with `handler` (the service's Routes) on a
    // background thread until stop(). `handler` must outlive the server.
    void start(RequestHandler& handler);

    // Stops at once, whatever the connections are doing: stops accepting,
    // closes every connection and waits for the thread.
    void stop();

    // True once the server has stopped serving, asked to or not.
    bool finished() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarnsim
