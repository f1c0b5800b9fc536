#include "bench/bench_service.hpp"

#include <httplib.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "bench/answers.hpp"
#include "fake_service/messages.hpp"
#include "fake_service/reply_writer.hpp"

namespace bench {
namespace {

// Long enough that tarnbuild's connection outlives its 3 s poll pauses.
constexpr time_t keepAliveSeconds = 10;
constexpr std::size_t keepAliveMaxRequests = 100000;
// Each open connection holds a worker thread for as long as it lives.
constexpr std::size_t workerThreads = 8;
// The binary goes to TLS in pieces of this size: large enough that the
// server is never the slower side of a download.
constexpr std::size_t sendPiece = 256 * 1024;

std::unique_ptr<httplib::SSLServer> makeServer(const std::filesystem::path& certDir) {
    const auto certificate = certDir / "server.pem";
    const auto key = certDir / "server.key";
    auto server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    if (!server->is_valid()) {
        throw std::runtime_error("bench server: cannot load " + certificate.string() + " and " + key.string());
    }
    return server;
}

void answerJson(httplib::Response& response, std::string json) {
    fake::fillResponse(fake::Reply::json(200, std::move(json)), response);
}

// Headers the server library adds to a request for its own use.
bool isAddedByServerLibrary(const std::string& name) {
    return std::ranges::any_of(std::initializer_list<const char*>{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"},
                               [&name](const char* added) { return fake::sameHeaderName(name, added); });
}

std::string headerList(const httplib::Headers& headers) {
    std::string list;
    for (const auto& [name, value] : headers) {
        if (isAddedByServerLibrary(name)) continue;
        if (!list.empty()) list += "; ";
        list += name + ": " + value;
    }
    return list;
}

}  // namespace

BenchService::BenchService(const ServiceSettings& settings)
    : tasks_(settings.pollsToComplete, settings.messagesPerPoll),
      binary_(settings.binaryFile),
      server_(makeServer(settings.certDir)) {
    server_->set_keep_alive_timeout(keepAliveSeconds);
    server_->set_keep_alive_max_count(keepAliveMaxRequests);
    // Headers and body leave in separate writes; without this, Nagle's
    // algorithm and delayed acknowledgements add ~40 ms to answers on a
    // reused connection.
    server_->set_tcp_nodelay(true);
    // The server takes ownership of the queue it gets.
    server_->new_task_queue = [this] {
        return std::make_unique<fake::TrackingTaskQueue>(workerThreads, connections_).release();
    };
    server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        logRequest(request, response);
    });
    installRoutes();
    startListening();
}

BenchService::~BenchService() {
    server_->stop();
    listener_.join();
}

void BenchService::installRoutes() {
    server_->Post("/api/v2/repo/", [](const httplib::Request&, httplib::Response& response) {
        answerJson(response, repositoryAnswerJson());
    });
    server_->Post("/api/v2/tasks/compiler/start/", [this](const httplib::Request&, httplib::Response& response) {
        answerJson(response, startAnswerJson(tasks_.start()));
    });
    server_->Get(R"(/api/v2/tasks/compiler/output/([^/]+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     serveStatus(request.matches[1], response);
                 });
    server_->Get("/api/v2/tasks/compiler/bin/",
                 [this](const httplib::Request&, httplib::Response& response) { serveBinary(response); });
    server_->Get("/bench/counters",
                 [this](const httplib::Request&, httplib::Response& response) { serveCounters(response); });
}

void BenchService::serveStatus(const std::string& taskId, httplib::Response& response) {
    const auto answer = tasks_.poll(taskId);
    if (!answer) {
        fake::fillResponse(fake::Reply::text(404, "no such task\n"), response);
        return;
    }
    answerJson(response, statusAnswerJson(*answer));
}

void BenchService::serveCounters(httplib::Response& response) const {
    const Counters now = counters();
    answerJson(response, "{\"connections\":" + std::to_string(now.connections) +
                             ",\"tls_handshakes\":" + std::to_string(now.tlsHandshakes) +
                             ",\"tls_resumed\":" + std::to_string(now.tlsResumed) +
                             ",\"requests\":" + std::to_string(now.requests) + "}");
}

void BenchService::serveBinary(httplib::Response& response) const {
    const std::string_view bytes = binary_.bytes();
    if (bytes.empty()) {
        fake::fillResponse(fake::Reply{.headers = {{"Content-Type", "application/octet-stream"}}}, response);
        return;
    }
    // With a length given, the server library sends the provider's output as
    // it is (no compression, no chunks) under that Content-Length.
    response.set_content_provider(bytes.size(), "application/octet-stream",
                                  [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(bytes.data() + offset, std::min(length, sendPiece));
                                  });
}

void BenchService::logRequest(const httplib::Request& request, const httplib::Response& response) {
    const std::string line = "request conn=" + std::to_string(connections_.currentConnectionIndex()) + " " +
                             request.method + " " + request.target + " status=" + std::to_string(response.status) +
                             " headers[" + headerList(request.headers) + "] body[" + request.body + "]\n";
    const std::lock_guard lock(logMutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Counted once logged, so a count read later promises its log lines.
    ++requests_;
}

void BenchService::startListening() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("bench server: cannot bind to 127.0.0.1");
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        listenerFinished_ = true;
    });
    // stop() only works once the server runs.
    while (!server_->is_running() && !listenerFinished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenerFinished_) {
        listener_.join();
        throw std::runtime_error("bench server: cannot listen on 127.0.0.1");
    }
}

std::string BenchService::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/api/v2/";
}

Counters BenchService::counters() const {
    SSL_CTX* context = server_->ssl_context();
    return Counters{.connections = connections_.acceptedCount(),
                    .tlsHandshakes = SSL_CTX_sess_accept_good(context),
                    .tlsResumed = SSL_CTX_sess_hits(context),
                    .requests = requests_.load()};
}

}  // namespace bench
