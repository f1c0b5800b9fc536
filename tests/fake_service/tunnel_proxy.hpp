// A forwarding proxy on 127.0.0.1, plain or over TLS, that sends every
// request, whatever host it names, to one upstream port on 127.0.0.1:
//
//     fake::RawServer service(...);
//     fake::TunnelProxy proxy(service.port(), certDir);   // TLS, server.pem
//     ... HTTPS_PROXY=proxy.origin(), request http://service.test/api/v2/x ...
//
// A CONNECT request is answered "200 Connection established" and the tunnel
// then carries bytes both ways; any other request (an absolute-form GET or
// POST for an http:// address) is passed on to the upstream as it came. The
// head of each first request on a connection is recorded. A client that
// refuses the proxy's certificate leaves no request and no upstream
// connection behind.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"

namespace fake {

class TunnelProxy {
public:
    // Plain HTTP proxy.
    explicit TunnelProxy(int upstreamPort);
    // HTTPS proxy with certDir/identity.pem and identity.key. Throws
    // std::runtime_error when the TLS material cannot be loaded.
    TunnelProxy(int upstreamPort, const std::filesystem::path& certDir, const std::string& identity = "server");
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    // The head of the first request of every connection that got that far.
    std::vector<std::string> requestHeads() const;

private:
    struct SslContextDeleter {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };

    void start();
    void acceptLoop();
    void serve(platform::File client);

    int upstreamPort_;
    std::unique_ptr<SSL_CTX, SslContextDeleter> tls_;
    platform::File listener_;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<std::string> heads_;
};

}  // namespace fake
