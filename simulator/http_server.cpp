#include "simulator/http_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "logging/log.hpp"
#include "simulator/connection_slots.hpp"
#include "simulator/http_connection.hpp"

namespace tarnsim {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::ssl::context makeTlsContext(const certificates::Identity& identity) {
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    // The context takes its own references to the certificate and key.
    if (SSL_CTX_use_certificate(context.native_handle(), identity.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.native_handle(), identity.key.get()) != 1 ||
        SSL_CTX_check_private_key(context.native_handle()) != 1) {
        throw std::runtime_error("cannot set up TLS with the server certificate");
    }
    return context;
}

}  // namespace

// Members in the order they must be made; they go in reverse, so pending
// connections (in the io_context) go before the slots and TLS context they use.
struct HttpServer::State {
    explicit State(const ServerLimits& chosen) : limits(chosen) {}

    const ServerLimits limits;
    ConnectionSlots slots{limits.connectionsPerPeer, limits.connections, limits.newcomerGrace};
    std::optional<asio::ssl::context> tls;
    std::optional<ConnectionSettings> settings;
    // Optional so that stop() can end the connections (pending operations
    // and all) before the server itself goes.
    std::optional<asio::io_context> io{std::in_place, 1};
    std::optional<tcp::acceptor> acceptor{std::in_place, *io};
    std::thread thread;
    std::atomic<bool> finished{false};

    std::size_t evictionsNoted = 0;
    std::chrono::steady_clock::time_point evictionsNotedAt{};

    void accept();
    void admit(tcp::socket socket);
    void noteEvictions();
    void run();
};

void HttpServer::State::accept() {
    acceptor->async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (!error) admit(std::move(socket));
        // Out of descriptors or a connection gone before it was taken: keep
        // accepting the others.
        accept();
    });
}

void HttpServer::State::admit(tcp::socket socket) {
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error) return;
    const std::string address = peer.address().to_string();
    auto slot = slots.admit(address, address + ":" + std::to_string(peer.port()));
    noteEvictions();
    serveConnection(std::move(socket), std::move(slot), *settings);
}

// One line a second at most: under a flood, a line for every connection
// closed would bury the requests' own.
void HttpServer::State::noteEvictions() {
    const auto now = std::chrono::steady_clock::now();
    if (slots.evictions() == evictionsNoted || now - evictionsNotedAt < std::chrono::seconds(1)) return;
    const std::size_t closed = slots.evictions() - evictionsNoted;
    logging::logLine("tarnsim: closed " + std::to_string(closed) +
                     (closed == 1 ? " connection that" : " connections that") +
                     " made the least progress, to make room for new ones (the last: " + slots.lastEvicted() + "); " +
                     std::to_string(slots.open()) + " are open");
    evictionsNoted = slots.evictions();
    evictionsNotedAt = now;
}

HttpServer::HttpServer(const certificates::Identity* identity, const ServerLimits& limits)
    : state_(std::make_unique<State>(limits)) {
    if (identity != nullptr) state_->tls.emplace(makeTlsContext(*identity));
}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::bind(const std::string& host, int port) {
    // Brackets belong to addresses in URLs, not to the socket layer.
    const std::string name = host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
    boost::system::error_code error;
    tcp::resolver resolver(*state_->io);
    const auto found = resolver.resolve(name, std::to_string(port), tcp::resolver::passive, error);
    tcp::acceptor& acceptor = *state_->acceptor;
    if (!error && !found.empty()) {
        const tcp::endpoint endpoint = *found.begin();
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error) return acceptor.local_endpoint().port();
    }
    acceptor.close(error);
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port) +
                             (error ? ": " + error.message() : ""));
}

std::string HttpServer::listeningAddress() const {
    return state_->acceptor->local_endpoint().address().to_string();
}

bool HttpServer::listensOnLoopbackOnly() const {
    return state_->acceptor->local_endpoint().address().is_loopback();
}

// Connections catch their own failures; what still escapes a handler (the
// accept loop's, say) is logged and the loop goes on, so that no client can
// end the server.
void HttpServer::State::run() {
    for (;;) {
        try {
            io->run();
            break;
        } catch (const std::exception& failure) {
            logging::logLine(std::string("tarnsim: the server caught a failure and goes on: ") + failure.what());
        } catch (...) {
            logging::logLine("tarnsim: the server caught an unknown failure and goes on");
        }
    }
    finished = true;
}

void HttpServer::start(RequestHandler& handler) {
    State& state = *state_;
    state.settings.emplace(ConnectionSettings{handler, state.limits, state.tls ? &*state.tls : nullptr});
    state.accept();
    state.thread = std::thread([&state] { state.run(); });
}

void HttpServer::stop() {
    State& state = *state_;
    if (!state.thread.joinable()) return;
    // Ends the thread's run at once, whatever the connections are waiting
    // for; then the acceptor and every connection (held by its pending
    // operations) go with the io_context.
    state.io->stop();
    state.thread.join();
    state.acceptor.reset();
    state.io.reset();
}

bool HttpServer::finished() const {
    return state_->finished;
}

}  // namespace tarnsim
