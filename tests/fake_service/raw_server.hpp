// A TCP server on 127.0.0.1 that answers HTTP requests with scripted raw
// bytes, for answers an HTTP library will not produce: a body shorter than
// its Content-Length, a malformed status line, an unusual reason phrase, or
// no answer at all.
//
//     fake::RawServer server({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
//                             fake::RawReply::Then::Close});
//     ... run the client against server.baseUrl() ...
//
// It reads each request's head up to the blank line and then as many body
// bytes as its Content-Length says (chunked request bodies are not
// understood), records the request text, and writes the next reply.
#pragma once

#include "platform/file.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct RawReply {
    enum class Then {
        // Half-close after the bytes (the client reads end of stream), then
        // close once the client does.
        Close,
        // Keep the connection and answer the next request on it.
        KeepReading,
        // Leave the connection open and send nothing more; the client sees
        // neither data nor end of stream until the server is destroyed.
        StaySilent,
    };
    std::string bytes{};  // written as they are; may be empty
    Then then = Then::Close;
    // After `bytes`: `piece` written `pieceCount` times, `pause` apart, or
    // with pieceCount 0 again and again until the client goes away: a
    // trickling answer, or an endless body.
    std::string piece{};
    std::size_t pieceCount = 0;
    std::chrono::milliseconds pause{0};
};

class RawServer {
public:
    // Answers requests with `replies` in order of arrival, the last one
    // repeating. Throws std::invalid_argument when `replies` is empty and
    // std::system_error when it cannot listen.
    explicit RawServer(std::vector<RawReply> replies);
    explicit RawServer(RawReply reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT".
    std::string origin() const;
    // origin() + "/api/v2/".
    std::string baseUrl() const;

    // The text of every complete request received (head and body), in order.
    std::vector<std::string> requests() const;
    // Waits until at least `count` requests have arrived; false on timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // TCP connections accepted so far.
    std::size_t connectionCount() const;

private:
    void acceptLoop();
    void serveConnection(platform::File socket);
    std::optional<std::string> readRequest(int socket, std::string& buffered);
    void discardUntilClosed(int socket);
    // Writes the reply's pieces; false when the client went away or the
    // server is stopping.
    bool sendPieces(int socket, const RawReply& reply) const;
    // Waits until `socket` is readable; false when the server is stopping.
    bool waitReadable(int socket) const;
    const RawReply& nextReply();
    void recordRequest(std::string request);

    std::vector<RawReply> replies_;
    platform::File listener_;
    // Becomes readable when the destructor runs; every wait also watches it.
    platform::File stopEvent_;
    int port_ = -1;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::vector<std::thread> connectionThreads_;
    std::vector<std::string> requests_;
    std::size_t repliesUsed_ = 0;
    std::size_t connections_ = 0;
};

}  // namespace fake
