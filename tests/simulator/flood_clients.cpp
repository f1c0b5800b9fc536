/*
 * Keeps groups of slow or silent connections open against a port on the loopback address, so that
 * a test can watch how the server copes with them. One background thread, started by the
 * constructor and joined by the destructor, serves all clients with non-blocking sockets. Each
 * pass of its loop reconnects clients without a socket, polls, advances TLS handshakes, reads to
 * notice closed connections, and sends at most one byte per trickling client. Connections,
 * handshakes and drops are counted in members along the way.
 */
#include "flood_clients.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "platform/file.hpp"

namespace simulatortest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The first bytes of a TLS ClientHello that announces 512 bytes; zeros follow.
const std::string handshakeBytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
// The request line is complete but the header value is left open. The filler sent after it holds
// no line end, so the head never finishes.
const std::string headBytes = "GET /api/v2/tasks/compiler/output/x HTTP/1.1\r\nX-Slow: ";

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// An empty socket marks a client that has to connect. Members are destroyed in reverse order, so
// tls goes before the socket whose descriptor it uses.
struct Client {
    FloodClients::Kind kind;
    std::string source;
    platform::File socket{};
    std::unique_ptr<SSL, SslFree> tls{};
    bool handshaken = false;
    std::size_t sent = 0;
    Clock::time_point nextByte{};
};

platform::File connectFrom(const std::string& source, int port) {
    platform::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return socket;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The source port is left at 0, so the system picks a free one and many clients can share an
    // address.
    if (::bind(socket.descriptor(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return {};
    const int result = ::connect(socket.descriptor(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A non-blocking connect usually reports EINPROGRESS and finishes later. A refusal after that
    // shows up in the caller's loop as a failed handshake or read.
    if (result != 0 && errno != EINPROGRESS) return {};
    return socket;
}

// The next byte a trickling client sends.
char nextByteOf(const Client& client) {
    const std::string& bytes = client.kind == FloodClients::Kind::TrickledHead ? headBytes : handshakeBytes;
    if (client.sent < bytes.size()) return bytes[client.sent];
    // Past the fixed bytes the filler goes on for as long as the connection lasts.
    return client.kind == FloodClients::Kind::TrickledHead ? 'a' : '\0';
}

}  // namespace

FloodClients::FloodClients(int port, std::vector<Group> groups)
    : thread_([this, port, groups = std::move(groups)] { run(port, groups); }) {}

FloodClients::~FloodClients() {
    // The loop looks at the flag once per pass and waits at most 20 ms in poll, so the join is
    // short. It must come before the members go away, because the thread uses them.
    stop_ = true;
    thread_.join();
}

void FloodClients::run(int port, std::vector<Group> groups) {
    // A write to a connection the server closed fails with EPIPE on this
    // thread instead of ending the test (TLS writes cannot ask for that).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const std::unique_ptr<SSL_CTX, SslContextFree> context(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    std::vector<Client> clients;
    for (const auto& group : groups) {
        for (int i = 0; i < group.count; ++i) clients.push_back(Client{.kind = group.kind, .source = group.source});
    }
    // The TLS object is released before its descriptor. The empty socket makes a later pass
    // reconnect the client, and that is where handshaken and sent are reset.
    const auto drop = [this](Client& client) {
        client.tls.reset();
        client.socket = platform::File();
        ++drops_;
    };
    // Entries match clients by index, so the client list must keep its size and order from here
    // on.
    std::vector<pollfd> polled(clients.size());
    while (!stop_) {
        const auto now = Clock::now();
        int reconnections = 0;
        for (auto& client : clients) {
            // At most 64 attempts are made per pass, failed ones included, so that open
            // connections are served in between. 200 clients thus need at least four passes.
            if (client.socket || reconnections >= 64) continue;
            ++reconnections;
            client.socket = connectFrom(client.source, port);
            if (!client.socket) continue;
            ++connections_;
            client.handshaken = false;
            client.sent = 0;
            client.nextByte = now;
            // Only this kind gets a TLS object; the code below takes a null tls to mean raw bytes
            // on the socket.
            if (client.kind == Kind::TrickledHead) {
                client.tls.reset(SSL_new(context.get()));
                SSL_set_fd(client.tls.get(), client.socket.descriptor());
                SSL_set_connect_state(client.tls.get());
            }
        }
        // poll skips entries with a descriptor of -1 and leaves their revents at 0, so unconnected
        // clients can keep their place.
        for (std::size_t i = 0; i < clients.size(); ++i) {
            polled[i] =
                pollfd{.fd = clients[i].socket ? clients[i].socket.descriptor() : -1, .events = POLLIN, .revents = 0};
        }
        ::poll(polled.data(), polled.size(), 20);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            if (!client.socket) continue;
            if (client.tls && !client.handshaken) {
                // Tried on every pass whatever poll reported, since the handshake may be waiting
                // to write while only POLLIN is asked for.
                const int result = SSL_do_handshake(client.tls.get());
                const int error = SSL_get_error(client.tls.get(), result);
                if (result == 1) {
                    client.handshaken = true;
                    ++handshakes_;
                } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    // OpenSSL's error queue belongs to the thread, which all clients share. A
                    // leftover entry would distort SSL_get_error for the next one.
                    ERR_clear_error();
                    drop(client);
                    continue;
                }
            }
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && (!client.tls || client.handshaken)) {
                char piece[4096];
                const long got = client.tls ? SSL_read(client.tls.get(), piece, sizeof piece)
                                            : ::recv(client.socket.descriptor(), piece, sizeof piece, 0);
                // TLS data can arrive that holds nothing for the application, such as a session
                // ticket. SSL_read then wants more input, which does not mean the connection is
                // closed.
                const bool wouldBlock =
                    client.tls ? SSL_get_error(client.tls.get(), static_cast<int>(got)) == SSL_ERROR_WANT_READ
                               : (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                if (got <= 0 && !wouldBlock) {
                    ERR_clear_error();
                    drop(client);
                    continue;
                }
            }
            const bool trickles = client.kind != Kind::Idle && (!client.tls || client.handshaken);
            if (trickles && Clock::now() >= client.nextByte) {
                const char byte = nextByteOf(client);
                const long written = client.tls ? SSL_write(client.tls.get(), &byte, 1)
                                                : ::send(client.socket.descriptor(), &byte, 1, MSG_NOSIGNAL);
                // After a failed write the count stays, so the same byte is due again a second
                // later; a closed connection is dropped by the read above.
                if (written == 1) ++client.sent;
                ERR_clear_error();
                // The time advances from the planned moment, not from now, so a late client
                // catches up one byte per pass. After a handshake of 2.5 s, three bytes go out in
                // quick succession.
                client.nextByte += 1s;
            }
        }
    }
}

}  // namespace simulatortest
