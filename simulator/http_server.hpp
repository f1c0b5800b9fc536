// The simulator's HTTP(S) server: cpp-httplib serving every request through
// Routes, and logging each on standard error in one line.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "certificates/certificates.hpp"
#include "simulator/routing.hpp"

namespace httplib {
class Server;
}

namespace tarnsim {

class HttpServer {
public:
    // HTTPS with `identity` (its certificate and key), or plain HTTP when
    // `identity` is null. Throws std::runtime_error when TLS cannot be set up.
    explicit HttpServer(const certificates::Identity* identity);
    // Stops serving and waits for the server's threads.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds to `host` and `port` (0: a free port); returns the port.
    // Throws std::runtime_error when binding fails.
    int bind(const std::string& host, int port);

    // Serves every request with `routes` on background threads until stop().
    // `routes` must outlive the server.
    void start(Routes& routes);

    // Stops accepting; returns once requests in progress are answered.
    void stop();

    // True once the server has stopped serving, asked to or not.
    bool finished() const { return finished_; }

private:
    void installHandlers(Routes& routes);

    std::unique_ptr<httplib::Server> server_;
    std::thread listener_;
    std::atomic<bool> finished_{false};
};

}  // namespace tarnsim
