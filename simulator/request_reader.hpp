// Reads HTTP/1.x requests out of the bytes a connection receives, one at a
// time, holding every part of each to ServerLimits before it is buffered:
// the head as a whole and each of its lines, the request target, the chunk
// size lines (extensions included), the chunk sizes, the trailers and the
// body whatever its framing. Knows nothing of sockets, so every cut of the
// bytes can be fed to it (the fuzz target does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "simulator/server_limits.hpp"

namespace tarnsim {

// What a request's head says that the server looks at.
struct RequestHead {
    std::string method{};
    std::string target{};
    unsigned version = 11;  // 10 or 11
    std::string authorization{};
    std::string contentType{};
    std::string expect{};
    bool keepAlive = true;
    bool chunked = false;
    std::uint64_t contentLength = 0;  // without chunked framing
};

// Why a request is not read on, and the status that answers it.
struct Refusal {
    int status = 400;
    std::string message{};
};

class RequestReader {
public:
    enum class State {
        Head,      // waiting for the head's end
        Body,      // the head is read; waiting for the body
        Complete,  // head and body read
        Refused,   // the connection cannot go on
    };

    explicit RequestReader(const ServerLimits& limits) : limits_(limits) {}

    // Takes what it can from the front of `input` (the bytes received and
    // not yet taken) and returns how many bytes it took. When it takes none
    // and the state stays, it needs more input; it never needs more than
    // limits.headBytes unread bytes at once, refusing before that.
    std::size_t take(std::string_view input);

    State state() const { return state_; }
    // From Body on.
    const RequestHead& head() const { return head_; }
    // Complete: the body, decoded from its framing.
    std::string& body() { return body_; }
    // Refused: why.
    const Refusal& refusal() const { return refusal_; }

    // Whether the head was read whole and passed its checks.
    bool headRead() const { return headRead_; }
    // Whether the body has begun to arrive.
    bool bodyStarted() const { return bodyStarted_; }

private:
    enum class Chunk { SizeLine, Data, DataEnd, Trailers };

    std::size_t takeHead(std::string_view input);
    bool checkHeadLines(std::string_view head);
    bool parseHead(std::string_view head);
    bool checkFraming();
    std::size_t takeBody(std::string_view input);
    std::size_t takeChunked(std::string_view input);
    std::size_t takeSizeLine(std::string_view input);
    std::size_t takeTrailer(std::string_view input);
    std::size_t refuse(int status, std::string message);

    const ServerLimits& limits_;
    State state_ = State::Head;
    RequestHead head_;
    std::string body_;
    Refusal refusal_;
    bool headRead_ = false;
    bool bodyStarted_ = false;
    Chunk chunk_ = Chunk::SizeLine;
    std::uint64_t chunkLeft_ = 0;
    std::size_t trailerFields_ = 0;
    std::size_t trailerBytes_ = 0;
};

}  // namespace tarnsim
