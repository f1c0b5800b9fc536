// A scriptable stand-in for the online compile service.
//
// A real HTTP/1.1 server (plain or TLS) on 127.0.0.1 with a port chosen by
// the system, running on background threads from construction to
// destruction. Each test registers the answers it needs by method and path;
// the fake records every request it receives.
//
//     fake::FakeService service(fake::Scheme::Http);
//     service.route("POST", "/api/v2/tasks/compiler/start/",
//                   fake::Reply::json(200, R"({"result": {"data": {"task_id": "t1"}}})"));
//     service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
//                         fake::replySequence({fake::Reply::json(200, runningJson),
//                                              fake::Reply::json(200, finishedJson)}));
//     ... run the program against service.baseUrl() ...
//     auto requests = service.requests();
//     EXPECT_EQ(requests[0].header("Authorization"), "Basic ...");
//
// Connections are kept alive (5 s idle timeout, no request limit), so a
// client's consecutive requests share one connection unless a Reply asks to
// close it. The destructor shuts down the connections clients still hold
// open, so it returns at once.
#pragma once

#include "fake_service/messages.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace fake {

class ConnectionTracker;

enum class Scheme { Http, Https };

// Computes the answer to a request. Runs on a server thread; a handler that
// throws produces a 500 answer carrying the exception's message.
using Handler = std::function<Reply(const RecordedRequest&)>;

// A handler answering with `replies` in order, the last one repeating.
// Throws std::invalid_argument when `replies` is empty.
Handler replySequence(std::vector<Reply> replies);

class FakeService {
public:
    // Https needs certDir holding server.pem and server.key, as written by
    // make_test_certificates. Throws std::runtime_error when it cannot start.
    // `identity` names another certificate and key pair in certDir, e.g.
    // "expired" for expired.pem and expired.key.
    explicit FakeService(Scheme scheme, const std::filesystem::path& certDir = {},
                         const std::string& identity = "server");
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string origin() const;
    // origin() + "/api/v2/".
    std::string baseUrl() const;

    // Answers `method` requests whose path (the target without its query)
    // equals `path`.
    void route(std::string method, std::string path, Handler handler);
    void route(std::string method, std::string path, Reply reply);
    // Answers `method` requests whose path starts with `prefix`.
    void routePrefix(std::string method, std::string prefix, Handler handler);
    void routePrefix(std::string method, std::string prefix, Reply reply);
    // Lookup: an exact route first, else the longest matching prefix; among
    // equal candidates the latest registered wins, so a test can replace an
    // answer midway. Methods match exactly ("HEAD" is not "GET"). Requests
    // without a route get 404 with a short text body naming them.

    // Every request received so far, in order of arrival. Requests the server
    // library rejects before routing (unparsable ones) are not recorded.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Hands over the requests received so far and forgets them, so that a
    // long run does not hold every request.
    std::vector<RecordedRequest> takeRequests();
    // Waits until at least `count` requests have arrived; false on timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // TCP connections accepted so far, including ones that never carried a
    // request (a refused TLS handshake, say).
    std::size_t connectionCount() const;

    struct TlsCounts {
        long handshakes = 0;  // the server finished its side of, resumed or not
        long resumed = 0;     // of them, the ones that resumed an earlier session
    };
    // The TLS handshakes so far, as the server's TLS context counts them;
    // zero for plain HTTP.
    TlsCounts tlsCounts() const;

private:
    struct Route {
        std::string method;
        std::string path;
        bool isPrefix = false;
        Handler handler;
    };

    void addRoute(Route route);
    void installHandlers();
    void startListening();
    void serve(const httplib::Request& request, httplib::Response& response, std::string body);
    void serveWithReader(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader);
    RecordedRequest record(const httplib::Request& request, std::string body);
    Reply replyTo(const RecordedRequest& request) const;
    Handler findHandler(const std::string& method, const std::string& path) const;
    // Sleeps for `delay` unless the fake is being stopped.
    void waitUnlessStopping(std::chrono::milliseconds delay);

    Scheme scheme_;
    std::unique_ptr<ConnectionTracker> connections_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::atomic<bool> listenerFinished_{false};
    std::thread listener_;

    mutable std::mutex mutex_;
    mutable std::condition_variable requestArrived_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace fake
