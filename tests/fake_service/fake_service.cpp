/*
 * Runs an HTTP or HTTPS server on a loopback port, logs what clients send and answers from routes
 * that a test registers. A request passes through record, replyTo and replyProblem, then waits out
 * the reply's delay before the response is filled. Worker threads and the test's thread share the
 * routes, the request log and the stop flag under one mutex, which is released while a handler
 * runs. Handlers are installed before listening starts, and the destructor wakes delayed replies
 * before it joins the listener thread.
 */
#include "fake_service/fake_service.hpp"

#include "fake_service/connection_tracker.hpp"
#include "fake_service/reply_writer.hpp"

#include <httplib.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>

namespace fake {
namespace {

constexpr time_t keepAliveSeconds = 5;
// High enough that no test meets the per-connection request limit.
constexpr std::size_t keepAliveMaxRequests = 100000;
// Each open connection holds a worker thread for as long as it lives.
constexpr std::size_t workerThreads = 16;
// Matches any path, including ones with decoded line breaks.
const char* const anyPath = R"([\s\S]*)";

// Headers the server library adds to a request for its own use.
bool isAddedByServerLibrary(const std::string& name) {
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        if (sameHeaderName(name, added)) {
            return true;
        }
    }
    return false;
}

// Shuts down this process's accepted sockets on `port`, so that server
// threads waiting on an idle kept-alive connection return at once instead of
// after the keep-alive timeout. Clients running in this process (whose pools
// outlive a test) would otherwise hold every test's teardown for seconds.
void shutDownAcceptedSockets(int port) {
    std::unique_ptr<DIR, int (*)(DIR*)> descriptors(opendir("/proc/self/fd"), closedir);
    if (!descriptors) return;
    while (const dirent* entry = readdir(descriptors.get())) {
        // The entries "." and ".." convert to 0, so the check for descriptors up to 2 skips them
        // together with the standard streams.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Descriptors that are not sockets fail getsockname. The listening socket has no peer, so
        // getpeername fails for it. A client's end in the same process has the server's port as
        // its peer port and not its local one, so it is left alone too.
        if (fd <= 2 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            continue;
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

// The identity selects a pair of files: "server" means server.pem and server.key in certDir. Plain
// HTTP ignores both arguments. A pair that does not load throws here, before the constructor has
// started a thread.
std::unique_ptr<httplib::Server> makeServer(Scheme scheme, const std::filesystem::path& certDir,
                                            const std::string& identity) {
    if (scheme == Scheme::Http) {
        return std::make_unique<httplib::Server>();
    }
    const auto certificate = certDir / (identity + ".pem");
    const auto key = certDir / (identity + ".key");
    auto server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    if (!server->is_valid()) {
        throw std::runtime_error("fake service: cannot load " + certificate.string() + " and " + key.string());
    }
    return server;
}

// Reads a request body through the server library's content reader, which,
// unlike its default reading, puts no size limit on form-encoded bodies.
std::string readBody(const httplib::ContentReader& reader) {
    std::string body;
    reader([&body](const char* data, std::size_t length) {
        body.append(data, length);
        return true;
    });
    return body;
}

// Multipart bodies can only be read part by part; they are drained unread.
void drainMultipart(const httplib::ContentReader& reader) {
    reader([](const httplib::MultipartFormData&) { return true; }, [](const char*, std::size_t) { return true; });
}

}  // namespace

// The handler gives the replies in order and then repeats the last: with two replies, calls one to
// four get the replies at index 0, 1, 1 and 1. The position lives behind a shared pointer because
// handlers are copied for each lookup, and all copies must advance the same sequence. Its own
// mutex covers calls from several worker threads.
Handler replySequence(std::vector<Reply> replies) {
    if (replies.empty()) {
        throw std::invalid_argument("replySequence needs at least one reply");
    }
    struct Sequence {
        std::mutex mutex;
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    auto sequence = std::make_shared<Sequence>();
    sequence->replies = std::move(replies);
    return [sequence](const RecordedRequest&) {
        const std::lock_guard lock(sequence->mutex);
        const std::size_t index = std::min(sequence->next, sequence->replies.size() - 1);
        ++sequence->next;
        return sequence->replies[index];
    };
}

FakeService::FakeService(Scheme scheme, const std::filesystem::path& certDir, const std::string& identity)
    : scheme_(scheme),
      connections_(std::make_unique<ConnectionTracker>()),
      server_(makeServer(scheme, certDir, identity)) {
    server_->set_keep_alive_timeout(keepAliveSeconds);
    server_->set_keep_alive_max_count(keepAliveMaxRequests);
    // Headers and body leave in separate writes; without this, Nagle's
    // algorithm and the client's delayed acknowledgement add ~40 ms to each
    // answer on a reused connection.
    server_->set_tcp_nodelay(true);
    // The server takes ownership of the queue it gets.
    server_->new_task_queue = [this] {
        return std::make_unique<TrackingTaskQueue>(workerThreads, *connections_).release();
    };
    installHandlers();
    startListening();
}

FakeService::~FakeService() {
    {
        // The flag changes under the mutex, so a delayed reply cannot test it, find it false and
        // then miss the notification before it goes to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    server_->stop();
    // This comes before the join because the listener thread ends only after the server's worker
    // threads have finished, and those may be waiting on idle connections.
    shutDownAcceptedSockets(port_);
    listener_.join();
}

void FakeService::startListening() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("fake service: cannot bind to 127.0.0.1");
    }
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        // If listening fails at once, the server may never report that it is running; this flag
        // then ends the loop below, which would otherwise spin forever.
        listenerFinished_ = true;
    });
    // stop() only works once the server runs, so the destructor must not
    // come before that.
    while (!server_->is_running() && !listenerFinished_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeService::installHandlers() {
    const httplib::Server::Handler plain = [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response, request.body);
    };
    const httplib::Server::HandlerWithContentReader withReader =
        [this](const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader) {
            serveWithReader(request, response, reader);
        };
    // The server library calls the content-reader handlers for requests
    // carrying a body and the plain ones otherwise; it sends HEAD to Get.
    server_->Get(anyPath, plain);
    server_->Options(anyPath, plain);
    server_->Post(anyPath, plain).Post(anyPath, withReader);
    server_->Put(anyPath, plain).Put(anyPath, withReader);
    server_->Patch(anyPath, plain).Patch(anyPath, withReader);
    server_->Delete(anyPath, plain).Delete(anyPath, withReader);
}

std::string FakeService::origin() const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeService::baseUrl() const {
    return origin() + "/api/v2/";
}

void FakeService::route(std::string method, std::string path, Handler handler) {
    addRoute({std::move(method), std::move(path), false, std::move(handler)});
}

// A fixed reply is a sequence of one, so it answers every request to the route.
void FakeService::route(std::string method, std::string path, Reply reply) {
    route(std::move(method), std::move(path), replySequence({std::move(reply)}));
}

void FakeService::routePrefix(std::string method, std::string prefix, Handler handler) {
    addRoute({std::move(method), std::move(prefix), true, std::move(handler)});
}

void FakeService::routePrefix(std::string method, std::string prefix, Reply reply) {
    routePrefix(std::move(method), std::move(prefix), replySequence({std::move(reply)}));
}

// Routes are kept in order of registration, which findHandler relies on to let later ones win. The
// lock allows adding them while the server is already answering.
void FakeService::addRoute(Route route) {
    const std::lock_guard lock(mutex_);
    routes_.push_back(std::move(route));
}

std::vector<RecordedRequest> FakeService::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// The swap empties the log in the same locked step that reads it, so no request is lost or
// returned twice. Afterwards requestCount and waitForRequests count from zero again.
std::vector<RecordedRequest> FakeService::takeRequests() {
    const std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> taken;
    taken.swap(requests_);
    return taken;
}

std::size_t FakeService::requestCount() const {
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

// The count refers to the whole current log, not to arrivals after the call: with three requests
// logged, waiting for two returns true at once. The result is false if the log is still too short
// when the timeout ends.
bool FakeService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t FakeService::connectionCount() const {
    return connections_->acceptedCount();
}

FakeService::TlsCounts FakeService::tlsCounts() const {
    // Only an HTTPS service holds an SSLServer, so this check must come before the cast below.
    if (scheme_ != Scheme::Https) {
        return {};
    }
    SSL_CTX* context = static_cast<httplib::SSLServer&>(*server_).ssl_context();
    return {.handshakes = SSL_CTX_sess_accept_good(context), .resumed = SSL_CTX_sess_hits(context)};
}

void FakeService::serveWithReader(const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
    // Multipart requests never reach the routes: they are logged with an empty body and answered
    // with 415. The body is still read to its end, since bytes left on a kept-alive connection
    // would be taken for the next request.
    if (request.is_multipart_form_data()) {
        drainMultipart(reader);
        record(request, {});
        fillResponse(Reply::text(415, "fake service: multipart bodies are not supported\n"), response);
        return;
    }
    serve(request, response, readBody(reader));
}

void FakeService::serve(const httplib::Request& request, httplib::Response& response, std::string body) {
    // The request is logged before the reply is made or delayed, so waitForRequests can return
    // while the client is still waiting for its answer.
    const RecordedRequest recorded = record(request, std::move(body));
    Reply reply = replyTo(recorded);
    if (const auto problem = replyProblem(reply)) {
        reply = Reply::text(500, *problem);
    }
    waitUnlessStopping(reply.delay);
    fillResponse(reply, response);
}

RecordedRequest FakeService::record(const httplib::Request& request, std::string body) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    // The raw target is split at its first "?", so "/a?x=1?y" gives the path "/a" and the query
    // "x=1?y". Without a "?" the position is npos and the whole target becomes the path.
    const auto queryStart = request.target.find('?');
    recorded.path = request.target.substr(0, queryStart);
    if (queryStart != std::string::npos) {
        recorded.query = request.target.substr(queryStart + 1);
    }
    recorded.version = request.version;
    for (const auto& [name, value] : request.headers) {
        if (!isAddedByServerLibrary(name)) {
            recorded.headers.emplace_back(name, value);
        }
    }
    recorded.body = std::move(body);
    // This works only on the worker thread that serves the connection, and an index is fixed by
    // the first request recorded on it. It runs before mutex_ is taken, so the tracker's lock is
    // not nested inside it here.
    recorded.connection = connections_->currentConnectionIndex();
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
    }
    requestArrived_.notify_all();
    return recorded;
}

Reply FakeService::replyTo(const RecordedRequest& request) const {
    // findHandler returns a copy and releases the lock, so a slow handler does not hold up other
    // requests, and a handler may itself read the log or add routes.
    const Handler handler = findHandler(request.method, request.path);
    if (!handler) {
        return Reply::text(404, "fake service: no route for " + request.method + " " + request.path + "\n");
    }
    try {
        return handler(request);
    } catch (const std::exception& error) {
        return Reply::text(500, std::string("fake service: the handler threw: ") + error.what() + "\n");
    }
}

// An exact path beats any prefix, whatever the order of registration; among equal exact routes the
// latest wins. Otherwise the longest matching prefix wins: "/api/v2/x" goes to "/api/v2/" rather
// than "/api/".
Handler FakeService::findHandler(const std::string& method, const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const Route* best = nullptr;
    for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) {
        if (route->method != method) {
            continue;
        }
        if (!route->isPrefix && route->path == path) {
            return route->handler;
        }
        // The search runs from the newest route to the oldest and the comparison is strict, so of
        // two equal prefixes the later one stays chosen.
        const bool longerPrefix = !best || route->path.size() > best->path.size();
        if (route->isPrefix && path.starts_with(route->path) && longerPrefix) {
            best = &*route;
        }
    }
    // The pointer refers into routes_, which may reallocate when a route is added, so the handler
    // is copied out while the lock is still held.
    return best ? best->handler : Handler{};
}

void FakeService::waitUnlessStopping(std::chrono::milliseconds delay) {
    if (delay <= std::chrono::milliseconds::zero()) {
        return;
    }
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so other requests go on during a delay. The predicate ends it
    // at once if the service is already stopping, and keeps a spurious wakeup from cutting the
    // delay short.
    stopRequested_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace fake
