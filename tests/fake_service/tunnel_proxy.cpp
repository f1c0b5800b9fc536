/*
 * Accepts connections on a loopback port that the kernel picks and relays each one, on a thread of
 * its own, to a fixed loopback port. The accept thread hands each client to serve(), which does
 * the TLS handshake if there is a context, reads one request head, records it, connects upstream
 * and then copies bytes both ways until a side ends. The accept loop, the head reader and the
 * relay wait with a short poll, so that they notice stopping_ while no bytes arrive. mutex_ guards
 * the recorded heads and the list of connection threads.
 */
#include "fake_service/tunnel_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "fake_service/socket_io.hpp"

namespace fake {
namespace {

constexpr int pollMs = 100;  // how often a waiting thread looks for the stop

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslHandle = std::unique_ptr<SSL, SslDeleter>;

// Reads errno as it stands, so call it straight after the failed call, before anything can
// overwrite it.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// An empty File means that the socket or the connect failed; serve() turns that into a 502 answer.
platform::File connectUpstream(int port) {
    platform::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(port);
    if (!socket || ::connect(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return socket;
}

// One side of the relay: the client, through TLS or not.
struct ClientSide {
    int fd;
    SSL* ssl;  // null for a plain proxy

    // Both calls give a positive count, or zero or less at the end or on an error, so callers need
    // only one test.
    long read(char* buffer, int size) const {
        return ssl ? SSL_read(ssl, buffer, size) : ::recv(fd, buffer, static_cast<std::size_t>(size), 0);
    }
    bool write(std::string_view bytes) const {
        while (!bytes.empty()) {
            // A plain send may take only part of the bytes. The cast to int fits, since the
            // largest piece passed in is relay()'s 16384-byte buffer.
            long sent = ssl ? SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()))
                            : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // OpenSSL decrypts whole records, so bytes beyond those asked for wait in the SSL object,
    // where poll() on the socket cannot see them.
    bool hasBuffered() const { return ssl && SSL_pending(ssl) > 0; }
};

// Waits until fd is readable (or the client has TLS bytes buffered);
// false once the proxy stops.
bool waitReadable(const ClientSide& client, const std::atomic<bool>& stopping) {
    while (!stopping) {
        if (client.hasBuffered()) return true;
        pollfd entry{client.fd, POLLIN, 0};
        // Only a timeout, result 0, goes round again. A hang-up counts as readable too, and the
        // read that follows reports it.
        if (::poll(&entry, 1, pollMs) != 0) return true;
    }
    return false;
}

// The request head, up to and including the blank line, read one byte at
// a time so that nothing after it is taken.
std::string readHead(const ClientSide& client, const std::atomic<bool>& stopping) {
    std::string head;
    char byte = 0;
    // The size limit ends a head that never closes; what was read so far is returned. An empty
    // result means a stop or a client that ended first.
    while (!head.ends_with("\r\n\r\n") && head.size() < 65536) {
        if (!waitReadable(client, stopping) || client.read(&byte, 1) != 1) return {};
        head += byte;
    }
    return head;
}

void relay(const ClientSide& client, int upstream, const std::atomic<bool>& stopping) {
    char buffer[16384];
    while (!stopping) {
        pollfd entries[2] = {{client.fd, POLLIN, 0}, {upstream, POLLIN, 0}};
        // With TLS bytes buffered the poll is skipped, as it could wait although there is work.
        // Both revents then stay 0, so this round serves the client only.
        if (!client.hasBuffered() && ::poll(entries, 2, pollMs) <= 0) continue;
        // Testing for any event, not just POLLIN, lets a hang-up or error reach the read, whose
        // result ends the relay.
        if (client.hasBuffered() || entries[0].revents != 0) {
            long got = client.read(buffer, sizeof buffer);
            if (got <= 0 || !sendAll(upstream, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
        }
        if (entries[1].revents != 0) {
            ssize_t got = ::recv(upstream, buffer, sizeof buffer, 0);
            if (got <= 0 || !client.write(std::string_view(buffer, static_cast<std::size_t>(got)))) return;
        }
    }
}

}  // namespace

TunnelProxy::TunnelProxy(int upstreamPort) : upstreamPort_(upstreamPort) {
    start();
}

TunnelProxy::TunnelProxy(int upstreamPort, const std::filesystem::path& certDir, const std::string& identity)
    : upstreamPort_(upstreamPort), tls_(SSL_CTX_new(TLS_server_method())) {
    const auto certificate = certDir / (identity + ".pem");
    const auto key = certDir / (identity + ".key");
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_.get(), certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot load the proxy's TLS identity " + certificate.string());
    }
    start();
}

void TunnelProxy::start() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 asks the kernel for a free port; getsockname() below reads back which one it gave.
    sockaddr_in address = loopback(0);
    if (!listener_ ||
        ::bind(listener_.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.descriptor(), SOMAXCONN) != 0) {
        throwErrno("proxy listen");
    }
    socklen_t length = sizeof address;
    if (::getsockname(listener_.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throwErrno("getsockname");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the TLS context at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TunnelProxy::~TunnelProxy() {
    stopping_ = true;
    // The acceptor is joined first, so that no new thread joins connections_ while the loop below
    // walks it.
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
}

std::string TunnelProxy::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TunnelProxy::requestHeads() const {
    // The copy is made under the lock, since connection threads may still be appending.
    std::lock_guard lock(mutex_);
    return heads_;
}

void TunnelProxy::acceptLoop() {
    while (!stopping_) {
        pollfd entry{listener_.descriptor(), POLLIN, 0};
        if (::poll(&entry, 1, pollMs) <= 0) continue;
        platform::File client(::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd = client.release()] { serve(platform::File(fd)); });
    }
}

void TunnelProxy::serve(platform::File client) {
    // OpenSSL writes with write(), not send(MSG_NOSIGNAL): a client that
    // hangs up (one refusing the certificate does) must cost this thread an
    // EPIPE, not the test process a SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    SslHandle ssl;
    if (tls_) {
        ssl.reset(SSL_new(tls_.get()));
        // A client that refuses the certificate ends the handshake here.
        if (!ssl || SSL_set_fd(ssl.get(), client.descriptor()) != 1 || SSL_accept(ssl.get()) != 1) return;
    }
    const ClientSide side{client.descriptor(), ssl.get()};
    const std::string head = readHead(side, stopping_);
    if (head.empty()) return;
    {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
    }
    // The head is already recorded here, so a request that ends in a 502 still shows up in
    // requestHeads().
    platform::File upstream = connectUpstream(upstreamPort_);
    if (!upstream) {
        side.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    // A CONNECT head is meant for the proxy and stops here. Any other head was taken off the
    // socket by readHead(), so it must be sent on before relay() carries the body.
    const bool tunnel = head.starts_with("CONNECT ");
    const bool forwarded =
        tunnel ? side.write("HTTP/1.1 200 Connection established\r\n\r\n") : sendAll(upstream.descriptor(), head);
    if (forwarded) relay(side, upstream.descriptor(), stopping_);
    if (ssl) SSL_shutdown(ssl.get());
}

}  // namespace fake
