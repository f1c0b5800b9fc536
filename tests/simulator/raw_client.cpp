/*
 * Opens blocking TCP sockets to the loopback address, sends bytes exactly as given and cuts what
 * comes back into single HTTP answers. Received bytes collect in pending_, and readAnswer takes
 * one answer off its front once answerLength finds it whole, so answers that arrive together are
 * handed out one call at a time. closedWithin reads and drops bytes without touching pending_, so
 * an answer still wanted must be read before it is called.
 */
#include "raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "text/ascii.hpp"

namespace simulatortest {
namespace {

using text::asciiLowerCase;
using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as a wait without end.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, timeoutMs) > 0;
}

// The length of the whole answer at the start of `text`, once it is there.
std::optional<std::size_t> answerLength(const std::string& text) {
    const std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    std::size_t bodyLength = 0;
    // The leading line break lets the key match only at the start of a header line, not inside a
    // longer header name.
    const std::string key = "\r\ncontent-length:";
    const std::string lower = asciiLowerCase(std::string_view(text).substr(0, headEnd));
    if (const std::size_t at = lower.find(key); at != std::string::npos) {
        bodyLength = std::strtoul(lower.c_str() + at + key.size(), nullptr, 10);
    }
    // The 4 counts the blank line's own bytes: a head of 40 bytes with a Content-Length of 5 gives
    // 40 + 4 + 5 = 49.
    const std::size_t total = headEnd + 4 + bodyLength;
    if (text.size() < total) return std::nullopt;
    return total;
}

}  // namespace

int portOf(const std::string& url) {
    const std::size_t hostStart = url.find("://") + 3;
    const std::size_t colon = url.find(':', hostStart);
    return std::atoi(url.c_str() + colon + 1);
}

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "connect to 127.0.0.1");
    }
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process instead of returning an error. One call may take only part of
        // the bytes, hence the loop.
        const ssize_t sent = ::send(fd_.descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> RawConnection::readAnswer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (const auto length = answerLength(pending_)) {
            std::string answer = pending_.substr(0, *length);
            pending_.erase(0, *length);
            return answer;
        }
        if (!waitReadable(fd_.descriptor(), remainingMs(deadline))) return std::nullopt;
        char piece[16 * 1024];
        const ssize_t got = ::recv(fd_.descriptor(), piece, sizeof piece, 0);
        if (got <= 0) return std::nullopt;
        pending_.append(piece, static_cast<std::size_t>(got));
    }
}

bool RawConnection::closedWithin(std::chrono::milliseconds timeout) {
    // Set once, so each piece that arrives leaves less time for the next wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!waitReadable(fd_.descriptor(), remainingMs(deadline))) return false;
        char piece[16 * 1024];
        const ssize_t got = ::recv(fd_.descriptor(), piece, sizeof piece, 0);
        if (got <= 0) return true;  // end of stream or reset
    }
}

bool RawConnection::readable(std::chrono::milliseconds timeout) {
    return waitReadable(fd_.descriptor(), static_cast<int>(timeout.count()));
}

int statusOf(const std::string& answer) {
    // "HTTP/1.1 413" is 12 bytes long and its digits begin at index 9.
    if (answer.size() < 12 || !answer.starts_with("HTTP/1.")) return 0;
    return std::atoi(answer.c_str() + 9);
}

}  // namespace simulatortest
