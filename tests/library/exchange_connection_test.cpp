// The exchange's connections: one reused for consecutive requests, and its
// sockets kept from child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "exchange_fixture.hpp"
#include "fake_service/fake_service.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

using namespace exchangetest;

TEST_F(Exchange, ReusesOneConnectionForConsecutiveRequests) {
    for (Scheme scheme : {Scheme::Http, Scheme::Https}) {
        FakeService service(scheme, certDir);
        service.route("GET", "/api/v2/x", Reply::text(200, "again"));
        service.route("POST", "/api/v2/y", Reply::json(200, "{}"));
        for (int i = 0; i < 3; ++i) {
            auto get = tarnlink::exchange(connections, request("GET", service.baseUrl() + "x"));
            ASSERT_FALSE(get.error) << get.error->message;
            auto post = tarnlink::exchange(connections, request("POST", service.baseUrl() + "y", "a=b"));
            ASSERT_FALSE(post.error) << post.error->message;
        }
        EXPECT_EQ(service.requests().size(), 6u);
        for (const auto& received : service.requests()) EXPECT_EQ(received.connection, 0u);
        EXPECT_EQ(service.connectionCount(), 1u);
    }
}

TEST_F(Exchange, KeepsItsSocketsFromChildProcesses) {
    // libcurl makes its sockets inheritable; a program that uses the library
    // and starts another must not hand the connection on.
    FakeService service(Scheme::Http);
    const int port = service.port();
    std::atomic<int> sockets{0};
    std::atomic<int> inheritable{0};
    service.route("GET", "/api/v2/x", [&](const fake::RecordedRequest&) {
        // While the request is served, the client's end of its connection is
        // the socket in this process whose peer is the service's port.
        const long openMax = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int descriptor = 0; descriptor < openMax; ++descriptor) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
                peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
                continue;
            }
            ++sockets;
            if (!(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC)) ++inheritable;
        }
        return Reply::text(200, "seen");
    });
    auto outcome = tarnlink::exchange(connections, request("GET", service.baseUrl() + "x"));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(bodyOf(*outcome.response), "seen");
    EXPECT_EQ(sockets.load(), 1);
    EXPECT_EQ(inheritable.load(), 0);
}

}  // namespace
