/*
 * Listens on a loopback port and answers requests from a fixed script of raw replies. One acceptor
 * thread hands each connection to a thread of its own, which loops: read a request, record it,
 * take the next reply, send it. Recorded requests and counters are shared under mutex_, while the
 * script stays unchanged after construction. Stopping works through an eventfd that is polled
 * beside the sockets, so the destructor can wake the threads and join them.
 */
#include "fake_service/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "fake_service/socket_io.hpp"
#include "text/ascii.hpp"

namespace fake {
namespace {

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

platform::File listenOnLoopback() {
    platform::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        throwErrno("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, so several servers can run at once; boundPort
    // asks for the number afterwards.
    address.sin_port = 0;
    if (::bind(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throwErrno("bind");
    }
    if (::listen(socket.descriptor(), SOMAXCONN) != 0) {
        throwErrno("listen");
    }
    return socket;
}

int boundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throwErrno("getsockname");
    }
    return ntohs(address.sin_port);
}

// The Content-Length value in a request head, 0 without one.
std::size_t contentLength(std::string_view head) {
    // Header names ignore case, hence the lowercase copy. The CRLF in the pattern ties the match
    // to the start of a line, so "X-Content-Length:" is not taken for it.
    const std::string lower = text::asciiLowerCase(head);
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    // 17 is the length of the pattern: CRLF plus the 15 characters of "content-length:". strtoull
    // skips the space after the colon and stops at the CR.
    return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

// The length of the first complete request in `buffered`, if there is one.
std::optional<std::size_t> completeRequestLength(const std::string& buffered) {
    const auto headEnd = buffered.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return std::nullopt;
    }
    // The head passed on keeps the last header line's CRLF; the 4 counts the whole blank-line
    // marker. For "POST / HTTP/1.1", "Content-Length: 3" and body "c=3", headEnd is 34 and the
    // total 34 + 4 + 3 = 41.
    const std::size_t total = headEnd + 4 + contentLength(std::string_view(buffered).substr(0, headEnd + 2));
    if (buffered.size() < total) {
        return std::nullopt;
    }
    return total;
}

}  // namespace

// listener_ is declared before port_, so it is already bound when its port is read. The thread
// starts last, in the body, because acceptLoop uses members declared after acceptor_, and because
// a throw with a running thread would terminate the program.
RawServer::RawServer(std::vector<RawReply> replies)
    : replies_(std::move(replies)),
      listener_(listenOnLoopback()),
      stopEvent_(::eventfd(0, EFD_CLOEXEC)),
      port_(boundPort(listener_.descriptor())) {
    if (replies_.empty()) {
        throw std::invalid_argument("RawServer needs at least one reply");
    }
    if (!stopEvent_) {
        throwErrno("eventfd");
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawServer::RawServer(RawReply reply) : RawServer(std::vector<RawReply>{std::move(reply)}) {}

// Nothing reads the eventfd, so one write leaves it readable for every thread that polls it. The
// joins run without mutex_, which connection threads may still need to finish.
RawServer::~RawServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopEvent_.descriptor(), &one, sizeof one);
    acceptor_.join();
    // The acceptor has ended, so no thread is added any more.
    for (auto& thread : connectionThreads_) {
        thread.join();
    }
}

std::string RawServer::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string RawServer::baseUrl() const {
    return origin() + "/api/v2/";
}

std::vector<std::string> RawServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// The predicate is tested before the first wait, so requests that arrived before the call count
// too.
bool RawServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t RawServer::connectionCount() const {
    const std::lock_guard lock(mutex_);
    return connections_;
}

// The stop event wins when both are ready. A hangup or error on the socket also counts as
// readable, so the caller's next recv or accept reports it.
bool RawServer::waitReadable(int socket) const {
    pollfd fds[] = {{socket, POLLIN, 0}, {stopEvent_.descriptor(), POLLIN, 0}};
    while (true) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && fds[1].revents == 0;
    }
}

void RawServer::acceptLoop() {
    while (waitReadable(listener_.descriptor())) {
        platform::File connection(::accept4(listener_.descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            continue;
        }
        // Counting and adding the thread share one lock, so connectionCount never sees a half-made
        // step. The lambda is mutable because it moves its captured socket on to serveConnection,
        // which then owns it.
        const std::lock_guard lock(mutex_);
        ++connections_;
        connectionThreads_.emplace_back(
            [this, socket = std::move(connection)]() mutable { serveConnection(std::move(socket)); });
    }
}

// `buffered` outlives each round, since one recv may bring the end of one request and the start of
// the next. Recording comes before sending, so a client that has its answer will find its request
// in requests(). The reply can be held by reference without the lock because replies_ is never
// changed.
void RawServer::serveConnection(platform::File socket) {
    std::string buffered;
    while (auto request = readRequest(socket.descriptor(), buffered)) {
        recordRequest(std::move(*request));
        const RawReply& reply = nextReply();
        if (sendAll(socket.descriptor(), reply.bytes) && !reply.piece.empty()) {
            sendPieces(socket.descriptor(), reply);
        }
        if (reply.then == RawReply::Then::Close) {
            ::shutdown(socket.descriptor(), SHUT_WR);
        }
        if (reply.then != RawReply::Then::KeepReading) {
            // Reading on, rather than closing at once, keeps unread request
            // bytes from turning the close into a reset the client would see
            // instead of the scripted end.
            discardUntilClosed(socket.descriptor());
            return;
        }
    }
}

// The buffer is checked before waiting: a request that is already complete there may be followed
// by no more bytes. An incomplete request is dropped, unrecorded, when the client closes or the
// server stops.
std::optional<std::string> RawServer::readRequest(int socket, std::string& buffered) {
    while (true) {
        if (const auto length = completeRequestLength(buffered)) {
            std::string request = buffered.substr(0, *length);
            buffered.erase(0, *length);
            return request;
        }
        if (!waitReadable(socket)) {
            return std::nullopt;
        }
        char chunk[16384];
        const ssize_t received = ::recv(socket, chunk, sizeof chunk, 0);
        if (received <= 0) {
            return std::nullopt;
        }
        buffered.append(chunk, static_cast<std::size_t>(received));
    }
}

bool RawServer::sendPieces(int socket, const RawReply& reply) const {
    for (std::size_t sent = 0; reply.pieceCount == 0 || sent < reply.pieceCount; ++sent) {
        pollfd stop{stopEvent_.descriptor(), POLLIN, 0};
        // The pause is a poll on the stop event, so stopping cuts it short. The first piece goes
        // out at once: with 3 pieces and a pause of 100 ms they start at about 0, 100 and 200 ms.
        const int timeout = sent == 0 ? 0 : static_cast<int>(reply.pause.count());
        if (::poll(&stop, 1, timeout) != 0) {
            return false;  // stopping (or poll failed)
        }
        if (!sendAll(socket, reply.piece)) {
            return false;
        }
    }
    return true;
}

void RawServer::discardUntilClosed(int socket) {
    char chunk[16384];
    while (waitReadable(socket) && ::recv(socket, chunk, sizeof chunk, 0) > 0) {
    }
}

// Connections share one script position. With two replies, successive calls give indexes 0, 1, 1,
// 1. The constructor refuses an empty list, so size() - 1 cannot wrap.
const RawReply& RawServer::nextReply() {
    const std::lock_guard lock(mutex_);
    const std::size_t index = std::min(repliesUsed_, replies_.size() - 1);
    ++repliesUsed_;
    return replies_[index];
}

void RawServer::recordRequest(std::string request) {
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once.
    requestArrived_.notify_all();
}

}  // namespace fake
