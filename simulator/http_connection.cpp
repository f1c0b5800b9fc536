#include "simulator/http_connection.hpp"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <array>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "logging/log.hpp"
#include "simulator/accounts.hpp"
#include "simulator/answers.hpp"
#include "simulator/paced_write.hpp"
#include "simulator/request_log.hpp"

namespace tarnsim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The client's address and port, as the log shows them.
struct Peer {
    std::string address;
    int port = 0;
};

Peer peerOf(const tcp::socket& socket) {
    error_code ignored;
    const auto endpoint = socket.remote_endpoint(ignored);
    return ignored ? Peer{"?", 0} : Peer{endpoint.address().to_string(), endpoint.port()};
}

std::string text(beast::string_view view) {
    return std::string(view.data(), view.size());
}

std::string versionText(unsigned version) {
    return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

// Serves the requests of one connection over `Stream` (plain TCP or TLS).
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    // With `wrongProtocol`, the port speaks TLS but the client sent plain
    // HTTP: its first request is read within the limits, answered 400 and
    // logged, and the connection closes.
    Connection(Stream stream, beast::flat_buffer buffer, Peer peer, ConnectionSlots::Slot slot,
               const ConnectionSettings& settings, bool wrongProtocol)
        : stream_(std::move(stream)),
          buffer_(std::move(buffer)),
          peer_(std::move(peer)),
          slot_(std::move(slot)),
          settings_(settings),
          wrongProtocol_(wrongProtocol) {}

    void readHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(settings_.limits.headBytes));
        parser_->body_limit(settings_.limits.bodyBytes);
        beast::get_lowest_layer(stream_).expires_after(settings_.limits.requestTime);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](error_code error, std::size_t) { self->onHead(error); });
    }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void onHead(error_code error) {
        if (error) return onReadError(error);
        const Request& request = parser_->get();
        if (wrongProtocol_) return refuse(400, "This port speaks HTTPS: use an https:// address.");
        if (request.target().size() > settings_.limits.targetBytes)
            return refuse(414, "The request target is too long.");
        if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > settings_.limits.headerFields) {
            return refuse(431, "The request has too many header fields.");
        }
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](error_code error, std::size_t) {
            if (error) return self->onReadError(error);
            self->answer();
        });
    }

    // Ends the connection after a failed read, answering when the client
    // sent something that deserves an answer.
    void onReadError(error_code error) {
        if (error == http::error::header_limit) {
            // The parser takes the request line as soon as it is whole; when
            // the bound came first, that line is what is too long.
            if (!requestLineParsed()) return refuse(414, "The request target is too long.");
            return refuse(431, "The request head is too large.");
        }
        if (error == http::error::body_limit) return refuse(413, "The request body is too large.");
        if (error == beast::error::timeout) {
            // The stream has closed the connection already, so a request
            // that was under way is only logged, with the status it earned.
            if (buffer_.size() > 0 || parser_->got_some()) {
                RequestRecord logged = partialRecord();
                logged.status = 408;
                logging::logLine(requestLogLine(logged));
            }
            return close();
        }
        // Only a request that breaks HTTP's syntax earns an answer; the
        // client going away, or a failing connection, ends it quietly.
        const bool malformed = error.category() == http::make_error_code(http::error::bad_method).category() &&
                               error != http::error::end_of_stream && error != http::error::partial_message;
        if (!malformed) return close();
        refuse(400, "The request is malformed.");
    }

    bool requestLineParsed() const { return !parser_->get().method_string().empty(); }

    void answer() {
        Request& request = parser_->get();
        const ServiceRequest serviceRequest{
            .method = text(request.method_string()),
            .target = text(request.target()),
            .authorization = text(request[http::field::authorization]),
            .contentType = text(request[http::field::content_type]),
            .body = std::move(request.body()),
        };
        ServiceReply reply;
        try {
            reply = settings_.routes.answer(serviceRequest);
        } catch (const std::exception& failure) {
            logging::logLine(std::string("tarnsim: cannot answer: ") + failure.what());
            reply = ServiceReply{.status = 500, .body = errorAnswer(500, "The simulator failed.")};
        }
        auto response = std::make_shared<Response>(static_cast<http::status>(reply.status), request.version());
        for (const auto& [name, value] : reply.headers) response->set(name, value);
        response->set(http::field::content_type, reply.contentType);
        response->body() = std::move(reply.body);
        response->keep_alive(request.keep_alive());
        response->prepare_payload();
        if (!reply.pacing.plain()) return sendPaced(std::move(response), record(request), reply.pacing);
        send(std::move(response), record(request));
    }

    // A scripted fault's answer (paced_write.hpp); a cut one closes the connection.
    void sendPaced(std::shared_ptr<Response> response, RequestRecord logged, const AnswerPacing& pacing) {
        std::ostringstream head;
        head << response->base();
        logged.status = static_cast<int>(response->result_int());
        // The log shows what was sent of the body.
        logged.bodyBytes = response->body().size() / (pacing.cutMidway ? 2 : 1);
        auto done = [self = this->shared_from_this(), logged, keepAlive = response->keep_alive(),
                     cut = pacing.cutMidway](error_code error) {
            logging::logLine(requestLogLine(logged));
            if (error || cut) return self->close();
            if (!keepAlive) return self->linger();
            self->readHead();
        };
        std::make_shared<PacedWrite<Stream>>(stream_, head.str(), std::move(response->body()), pacing,
                                             settings_.limits.answerTime, std::move(done))
            ->start();
    }

    // Answers `status` with a JSON error and closes the connection, reading
    // and dropping what still arrives for a short while first.
    void refuse(int status, const std::string& message) {
        RequestRecord logged = partialRecord();
        buffer_.consume(buffer_.size());
        auto response = std::make_shared<Response>(static_cast<http::status>(status), 11);
        response->set(http::field::content_type, "application/json");
        response->body() = errorAnswer(status, message);
        response->keep_alive(false);
        response->prepare_payload();
        send(std::move(response), std::move(logged));
    }

    // What arrived of a request that is refused before it is whole.
    RequestRecord partialRecord() const {
        if (requestLineParsed()) return record(parser_->get());
        const auto bytes = buffer_.data();
        const RequestLine line = requestLineOf({static_cast<const char*>(bytes.data()), bytes.size()});
        return RequestRecord{.remoteAddress = peer_.address,
                             .remotePort = peer_.port,
                             .method = line.method,
                             .target = line.target,
                             .version = line.version};
    }

    RequestRecord record(const Request& request) const {
        return RequestRecord{
            .remoteAddress = peer_.address,
            .remotePort = peer_.port,
            .user = claimedUser(text(request[http::field::authorization])).value_or(""),
            .method = text(request.method_string()),
            .target = text(request.target()),
            .version = versionText(request.version()),
        };
    }

    void send(std::shared_ptr<Response> response, RequestRecord logged) {
        beast::get_lowest_layer(stream_).expires_after(settings_.limits.answerTime);
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response, logged = std::move(logged)](error_code error,
                                                                                                  std::size_t) mutable {
                              logged.status = static_cast<int>(response->result_int());
                              logged.bodyBytes = response->body().size();
                              logging::logLine(requestLogLine(logged));
                              if (error) return self->close();
                              if (!response->keep_alive()) return self->linger();
                              self->readHead();
                          });
    }

    // Reads and drops what the client still sends, until it stops or the
    // linger time is up, then closes.
    void linger() {
        beast::get_lowest_layer(stream_).expires_after(settings_.limits.lingerTime);
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(dropped_),
                                [self = this->shared_from_this()](error_code error, std::size_t) {
                                    if (error) return self->close();
                                    self->drain();
                                });
    }

    void close() {
        error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    Stream stream_;
    beast::flat_buffer buffer_;
    Peer peer_;
    ConnectionSlots::Slot slot_;
    const ConnectionSettings& settings_;
    bool wrongProtocol_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::array<char, 16 * 1024> dropped_{};
};

// The start of a connection to the TLS port: tells a TLS handshake from
// plain HTTP, and completes the handshake, within the handshake time.
class TlsStart : public std::enable_shared_from_this<TlsStart> {
public:
    TlsStart(tcp::socket socket, ConnectionSlots::Slot slot, const ConnectionSettings& settings)
        : peer_(peerOf(socket)), stream_(std::move(socket)), slot_(std::move(slot)), settings_(settings) {}

    void run() {
        stream_.expires_after(settings_.limits.handshakeTime);
        beast::async_detect_ssl(stream_, buffer_, [self = shared_from_this()](error_code error, bool tls) {
            if (error) return self->fail(error);
            if (tls) return self->handshake();
            self->stream_.expires_never();
            std::make_shared<Connection<beast::tcp_stream>>(std::move(self->stream_), std::move(self->buffer_),
                                                            self->peer_, std::move(self->slot_), self->settings_, true)
                ->readHead();
        });
    }

private:
    void handshake() {
        tls_.emplace(std::move(stream_), *settings_.tls);
        tls_->async_handshake(asio::ssl::stream_base::server, buffer_.data(),
                              [self = shared_from_this()](error_code error, std::size_t used) {
                                  if (error) return self->fail(error);
                                  self->buffer_.consume(used);
                                  std::make_shared<Connection<TlsStream>>(
                                      std::move(*self->tls_), std::move(self->buffer_), self->peer_,
                                      std::move(self->slot_), self->settings_, false)
                                      ->readHead();
                              });
    }

    void fail(error_code error) {
        if (error == asio::error::operation_aborted) return;
        // A client that connects and leaves without a word is no news.
        if (error == asio::error::eof && buffer_.size() == 0) return;
        logging::logLine("tarnsim: " + peer_.address + ":" + std::to_string(peer_.port) +
                         " TLS handshake failed: " + error.message());
    }

    Peer peer_;
    beast::tcp_stream stream_;
    std::optional<TlsStream> tls_;
    beast::flat_buffer buffer_;
    ConnectionSlots::Slot slot_;
    const ConnectionSettings& settings_;
};

}  // namespace

void serveConnection(tcp::socket socket, ConnectionSlots::Slot slot, const ConnectionSettings& settings) {
    error_code ignored;
    // Heads and bodies leave in separate writes; without this, Nagle's
    // algorithm delays every answer on a kept-alive connection.
    socket.set_option(tcp::no_delay(true), ignored);
    if (settings.tls != nullptr) {
        std::make_shared<TlsStart>(std::move(socket), std::move(slot), settings)->run();
        return;
    }
    Peer peer = peerOf(socket);
    std::make_shared<Connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), beast::flat_buffer(),
                                                    std::move(peer), std::move(slot), settings, false)
        ->readHead();
}

}  // namespace tarnsim
