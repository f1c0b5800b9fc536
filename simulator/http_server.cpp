#include "simulator/http_server.hpp"

#include <httplib.h>

#include <stdexcept>

#include "logging/log.hpp"
#include "simulator/accounts.hpp"
#include "simulator/request_log.hpp"

namespace tarnsim {
namespace {

// Matches every path, line breaks included.
const char* const anyPath = R"([\s\S]*)";
// Bodies beyond this are refused with 413; the service's forms are small.
constexpr std::size_t largestBody = 64 * 1024;
// Longer than tarnbuild's 3-second pause between polls, and more requests
// than a compile run makes, so a run keeps one connection.
constexpr time_t keepAliveSeconds = 5;
constexpr std::size_t keepAliveRequests = 1000;

std::unique_ptr<httplib::Server> makeServer(const certificates::Identity* identity) {
    if (identity == nullptr) return std::make_unique<httplib::Server>();
    // The server context takes its own references to the certificate and key.
    auto server = std::make_unique<httplib::SSLServer>(identity->certificate.get(), identity->key.get());
    if (!server->is_valid()) throw std::runtime_error("cannot set up TLS with the server certificate");
    return server;
}

ServiceRequest serviceRequest(const httplib::Request& request) {
    return ServiceRequest{
        .method = request.method,
        .target = request.target,
        .authorization = request.get_header_value("Authorization"),
        .contentType = request.get_header_value("Content-Type"),
        .host = request.get_header_value("Host"),
        .body = request.body,
    };
}

void fillResponse(const ServiceReply& reply, httplib::Response& response) {
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, reply.contentType);
}

void logRequest(const httplib::Request& request, const httplib::Response& response) {
    const RequestRecord record{
        .remoteAddress = request.remote_addr,
        .remotePort = request.remote_port,
        .user = claimedUser(request.get_header_value("Authorization")).value_or(""),
        .method = request.method,
        .target = request.target,
        .version = request.version,
        .status = response.status,
        .bodyBytes = response.body.size(),
    };
    logging::logLine(requestLogLine(record));
}

}  // namespace

HttpServer::HttpServer(const certificates::Identity* identity) : server_(makeServer(identity)) {
    server_->set_keep_alive_timeout(keepAliveSeconds);
    server_->set_keep_alive_max_count(keepAliveRequests);
    server_->set_payload_max_length(largestBody);
    // Headers and body leave in separate writes; without this, Nagle's
    // algorithm delays every answer on a kept-alive connection.
    server_->set_tcp_nodelay(true);
    // Every request, also one the server library refuses itself, is logged
    // once it is answered.
    server_->set_logger(logRequest);
}

HttpServer::~HttpServer() {
    stop();
}

int HttpServer::bind(const std::string& host, int port) {
    // Brackets belong to addresses in URLs, not to the socket layer.
    const std::string address =
        host.starts_with('[') && host.ends_with(']') ? host.substr(1, host.size() - 2) : host;
    if (port == 0) {
        const int chosen = server_->bind_to_any_port(address);
        if (chosen > 0) return chosen;
    } else if (server_->bind_to_port(address, port)) {
        return port;
    }
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port));
}

void HttpServer::start(Routes& routes) {
    installHandlers(routes);
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        finished_ = true;
    });
    // stop() only takes effect once the server runs.
    while (!server_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HttpServer::stop() {
    if (!listener_.joinable()) return;
    server_->stop();
    listener_.join();
}

void HttpServer::installHandlers(Routes& routes) {
    const httplib::Server::Handler handler = [&routes](const httplib::Request& request,
                                                       httplib::Response& response) {
        fillResponse(routes.answer(serviceRequest(request)), response);
    };
    // Routes judges method and path itself, so every request goes to it.
    server_->Get(anyPath, handler);
    server_->Post(anyPath, handler);
    server_->Put(anyPath, handler);
    server_->Patch(anyPath, handler);
    server_->Delete(anyPath, handler);
    server_->Options(anyPath, handler);
}

}  // namespace tarnsim
