#include "simulator/http_connection.hpp"

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "logging/log.hpp"
#include "simulator/answers.hpp"
#include "simulator/http_session.hpp"
#include "simulator/paced_write.hpp"

namespace tarnsim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;
using Stage = ConnectionSlots::Stage;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The client's address and port, as the log shows them.
struct Peer {
    std::string address;
    int port = 0;

    std::string label() const { return address + ":" + std::to_string(port); }
};

Peer peerOf(const tcp::socket& socket) {
    error_code ignored;
    const auto endpoint = socket.remote_endpoint(ignored);
    return ignored ? Peer{"?", 0} : Peer{endpoint.address().to_string(), endpoint.port()};
}

// The bytes that arrived on a connection and wait to be read (0 once it
// is gone): what a client sent while the server was busy with others.
template <class Holder>
std::size_t unreadOf(const std::weak_ptr<Holder>& weak) {
    const auto self = weak.lock();
    if (!self) return 0;
    error_code ignored;
    return self->lowestLayer().socket().available(ignored);
}

// Runs `step` of a connection so that nothing it throws leaves it: the
// failure is logged with the client's address and the connection ends
// through `fail`.
template <class Step, class Fail>
void guarded(const Peer& peer, Step&& step, Fail&& fail) {
    std::string what;
    try {
        step();
        return;
    } catch (const std::exception& failure) {
        what = failure.what();
    } catch (...) {
        what = "an unknown failure";
    }
    logging::logLine("tarnsim: " + peer.label() + " connection failed: " + what);
    fail();
}

// Serves the requests of one connection over `Stream` (plain TCP or TLS).
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    // `received`: what arrived before the connection took over (bytes of a
    // plain request to the TLS port). With `wrongProtocol`, its first
    // request is read within the limits, answered 400, and the connection
    // closes.
    Connection(Stream stream, std::string_view received, Peer peer, ConnectionSlots::Slot slot,
               const ConnectionSettings& settings, bool wrongProtocol)
        : stream_(std::move(stream)),
          peer_(std::move(peer)),
          slot_(std::move(slot)),
          settings_(settings),
          session_(settings.handler, settings.limits, peer_.address, peer_.port, wrongProtocol) {
        session_.receive(received);
    }

    void start() {
        std::weak_ptr<Connection> weak = this->weak_from_this();
        slot_.onEviction(
            [weak] {
                if (const auto self = weak.lock()) self->close();
            },
            [weak] { return unreadOf(weak); });
        report(0);
        expectRequest();
        run([this] { proceed(); });
    }

    beast::tcp_stream& lowestLayer() { return beast::get_lowest_layer(stream_); }

private:
    template <class Step>
    void run(Step&& step) {
        guarded(peer_, std::forward<Step>(step), [this] { failed(); });
    }

    // Sends what the session has to say, or reads on.
    void proceed() {
        auto output = session_.next();
        if (!output) return read();
        if (!output->note.empty()) logging::logLine(output->note);
        write(std::move(*output));
    }

    void expectRequest() { beast::get_lowest_layer(stream_).expires_after(settings_.limits.requestTime); }

    void read() {
        const std::size_t room = std::min(session_.room(), input_.size());
        stream_.async_read_some(asio::buffer(input_.data(), room),
                                [self = this->shared_from_this()](error_code error, std::size_t received) {
                                    self->run([&] { self->onRead(error, received); });
                                });
    }

    void onRead(error_code error, std::size_t received) {
        if (error) return onReadError(error);
        session_.receive(std::string_view(input_.data(), received));
        report(received);
        proceed();
    }

    void onReadError(error_code error) {
        // The stream has closed the connection already at its deadline, so
        // a request that was under way is only logged, with the 408 it
        // earned. The client going away, or a failing connection, ends it
        // quietly.
        if (error == beast::error::timeout) {
            if (const std::string line = session_.timedOut(); !line.empty()) logging::logLine(line);
        }
        close();
    }

    void write(HttpSession::Output output) {
        output_ = std::move(output);
        writing_ = true;
        report(0, Stage::Answering);
        if (!output_.pacing.plain()) return writePaced();
        beast::get_lowest_layer(stream_).expires_after(settings_.limits.answerTime);
        asio::async_write(stream_, asio::buffer(output_.bytes),
                          [self = this->shared_from_this()](error_code error, std::size_t) {
                              self->run([&] { self->onWritten(error); });
                          });
    }

    // A scripted fault's answer: later, or its body a few bytes at a time,
    // each write within the answer time (paced_write.hpp).
    void writePaced() {
        auto paced = std::make_shared<PacedWrite<Stream>>(
            stream_, std::move(output_.bytes), output_.headBytes, output_.pacing, settings_.limits.answerTime,
            [self = this->shared_from_this()](error_code error) { self->run([&] { self->onWritten(error); }); });
        paced_ = paced;
        paced->start();
    }

    void onWritten(error_code error) {
        writing_ = false;
        if (!output_.logLine.empty()) logging::logLine(output_.logLine);
        if (error) return close();
        // An answer cut mid-way (the session sent only part of its body)
        // ends the connection at once, as a failing service would: the
        // client waits in vain for the rest, so lingering would only hold
        // both sides until the linger time.
        if (output_.pacing.cutMidway) return close();
        if (output_.close) return linger();
        // After "100 Continue" the body has the request time afresh, as
        // has the next request after an answer.
        expectRequest();
        report(0);
        proceed();
    }

    void report(std::size_t received, std::optional<Stage> stage = std::nullopt) {
        if (!stage) {
            switch (session_.stage()) {
                case HttpSession::Stage::Requesting: stage = Stage::Requesting; break;
                case HttpSession::Stage::Idle: stage = Stage::Idle; break;
                case HttpSession::Stage::Closing: stage = Stage::Closing; break;
            }
        }
        slot_.report(*stage, received);
    }

    // After a failure in this connection: a 500 when nothing of an answer is
    // on its way, else the end.
    void failed() {
        if (writing_ || closed_) return close();
        write(HttpSession::Output{.bytes = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                                           "Content-Length: " +
                                           std::to_string(errorAnswer(500, "The simulator failed.").size()) +
                                           "\r\nConnection: close\r\n\r\n" + errorAnswer(500, "The simulator failed."),
                                  .close = true});
    }

    // Reads and drops what the client still sends, until it stops or the
    // linger time is up, then closes.
    void linger() {
        report(0, Stage::Closing);
        beast::get_lowest_layer(stream_).expires_after(settings_.limits.lingerTime);
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(input_), [self = this->shared_from_this()](error_code error, std::size_t) {
            if (error) return self->close();
            self->drain();
        });
    }

    void close() {
        closed_ = true;
        if (const auto paced = paced_.lock()) paced->cancel();
        error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    Stream stream_;
    Peer peer_;
    ConnectionSlots::Slot slot_;
    const ConnectionSettings& settings_;
    HttpSession session_;
    HttpSession::Output output_;
    std::weak_ptr<PacedWrite<Stream>> paced_;  // a scripted fault's answer under way
    bool writing_ = false;
    bool closed_ = false;
    std::array<char, 4096> input_{};
};

template <class Stream>
void startConnection(Stream stream, std::string_view received, Peer peer, ConnectionSlots::Slot slot,
                     const ConnectionSettings& settings, bool wrongProtocol) {
    std::make_shared<Connection<Stream>>(std::move(stream), received, std::move(peer), std::move(slot), settings,
                                         wrongProtocol)
        ->start();
}

// The start of a connection to the TLS port: tells a TLS handshake from
// plain HTTP by the first byte, and completes the handshake, within the
// handshake time.
class TlsStart : public std::enable_shared_from_this<TlsStart> {
public:
    TlsStart(tcp::socket socket, ConnectionSlots::Slot slot, const ConnectionSettings& settings)
        : peer_(peerOf(socket)), stream_(std::move(socket)), slot_(std::move(slot)), settings_(settings) {}

    void run() {
        std::weak_ptr<TlsStart> weak = weak_from_this();
        slot_.onEviction(
            [weak] {
                if (const auto self = weak.lock()) self->close();
            },
            [weak] { return unreadOf(weak); });
        stream_.expires_after(settings_.limits.handshakeTime);
        readFirstBytes();
    }

    beast::tcp_stream& lowestLayer() { return tls_ ? beast::get_lowest_layer(*tls_) : stream_; }

private:
    // Reads what the client sent first, counting it as progress: a TLS
    // handshake record starts with 22 (0x16), which no plain HTTP request
    // can.
    void readFirstBytes() {
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code error, std::size_t got) {
            guarded(
                self->peer_, [&] { self->firstBytesRead(error, got); }, [&] { self->close(); });
        });
    }

    void firstBytesRead(error_code error, std::size_t got) {
        if (error) return fail(error);
        buffer_.commit(got);
        slot_.report(Stage::Requesting, got);
        const auto bytes = buffer_.data();
        const std::string_view received(static_cast<const char*>(bytes.data()), bytes.size());
        if (received.front() == '\x16') return handshake();
        stream_.expires_never();
        startConnection(std::move(stream_), received, peer_, std::move(slot_), settings_, true);
    }

    void handshake() {
        tls_.emplace(std::move(stream_), *settings_.tls);
        tls_->async_handshake(asio::ssl::stream_base::server, buffer_.data(),
                              [self = shared_from_this()](error_code error, std::size_t used) {
                                  guarded(
                                      self->peer_, [&] { self->handshaken(error, used); }, [&] { self->close(); });
                              });
    }

    void handshaken(error_code error, std::size_t used) {
        if (error) return fail(error);
        buffer_.consume(used);
        const auto bytes = buffer_.data();
        startConnection(std::move(*tls_), std::string_view(static_cast<const char*>(bytes.data()), bytes.size()), peer_,
                        std::move(slot_), settings_, false);
    }

    void close() {
        error_code ignored;
        lowestLayer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowestLayer().close();
    }

    void fail(error_code error) {
        if (error == asio::error::operation_aborted) return;
        // A client that connects and leaves without a word is no news.
        if (error == asio::error::eof && buffer_.size() == 0) return;
        logging::logLine("tarnsim: " + peer_.label() + " TLS handshake failed: " + error.message());
    }

    Peer peer_;
    beast::tcp_stream stream_;
    std::optional<TlsStream> tls_;
    // Holds the first bytes: the start of a handshake, or of a plain
    // request, which the session bounds again.
    beast::flat_buffer buffer_{4096};
    ConnectionSlots::Slot slot_;
    const ConnectionSettings& settings_;
};

}  // namespace

void serveConnection(tcp::socket socket, ConnectionSlots::Slot slot, const ConnectionSettings& settings) {
    error_code ignored;
    // Heads and bodies leave in one write, but an answer and the next
    // request cross on a kept-alive connection: no waiting for Nagle.
    socket.set_option(tcp::no_delay(true), ignored);
    if (settings.tls != nullptr) {
        std::make_shared<TlsStart>(std::move(socket), std::move(slot), settings)->run();
        return;
    }
    Peer peer = peerOf(socket);
    startConnection(beast::tcp_stream(std::move(socket)), {}, std::move(peer), std::move(slot), settings, false);
}

}  // namespace tarnsim
