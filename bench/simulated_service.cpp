#include "bench/simulated_service.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "simulator/json_writer.hpp"
#include "simulator/repositories.hpp"

namespace bench {
namespace {

const std::string binaryPath = "/api/v2/tasks/compiler/bin/";

// A file the answers can read, checked at the start so that a wrong name
// stops the server before any figure.
std::filesystem::path readableFile(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || !std::ifstream(path, std::ios::binary)) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return path;
}

tarnsim::Accounts oneAccount(const std::string& user, const std::string& password) {
    tarnsim::Accounts accounts;
    accounts.add(user, password);
    return accounts;
}

tarnsim::ServiceRequest serviceRequest(const fake::RecordedRequest& request) {
    return {.method = request.method,
            .target = request.target,
            .authorization = request.header("Authorization").value_or(""),
            .contentType = request.header("Content-Type").value_or(""),
            .body = request.body};
}

fake::Reply fakeReply(tarnsim::ServiceReply reply) {
    fake::Reply out{.status = reply.status, .body = std::move(reply.body)};
    out.headers.emplace_back("Content-Type", std::move(reply.contentType));
    for (auto& header : reply.headers) out.headers.push_back(std::move(header));
    return out;
}

std::string headerList(const std::vector<fake::Header>& headers) {
    std::string list;
    for (const auto& [name, value] : headers) {
        if (!list.empty()) list += "; ";
        list += name + ": " + value;
    }
    return list;
}

// The methods the fake service serves; the simulator answers them all,
// refusing the ones it does not use.
constexpr const char* servedMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

}  // namespace

SimulatedService::SimulatedService(const ServiceSettings& settings)
    : accounts_(oneAccount(settings.user, settings.password)),
      tasks_(settings.pollsToComplete),
      binaryFile_(readableFile(settings.binaryFile)),
      fake_(fake::Scheme::Https, settings.certDir) {
    for (const char* method : servedMethods) {
        fake_.routePrefix(method, "/", [this](const fake::RecordedRequest& request) { return answer(request); });
    }
    fake_.route("GET", "/bench/counters", [this](const fake::RecordedRequest& request) { return counters(request); });
}

fake::Reply SimulatedService::answer(const fake::RecordedRequest& request) {
    // A service of its own for each request: the tasks are shared, the
    // repositories are not, so no creation ever finds its name taken.
    tarnsim::Repositories repositories;
    tarnsim::Routes routes(accounts_, tasks_, repositories, fake_.origin());
    fake::Reply reply = fakeReply(routes.answer(serviceRequest(request)));
    if (request.path == binaryPath && reply.status == 200) {
        reply.body.clear();
        reply.bodyFile = binaryFile_;
    }
    log(request, reply.status);
    return reply;
}

fake::Reply SimulatedService::counters(const fake::RecordedRequest& request) {
    log(request, 200);
    const auto tls = fake_.tlsCounts();
    tarnsim::JsonWriter json;
    json.beginObject()
        .field("connections", static_cast<std::int64_t>(fake_.connectionCount()))
        .field("tls_handshakes", static_cast<std::int64_t>(tls.handshakes))
        .field("tls_resumed", static_cast<std::int64_t>(tls.resumed))
        .field("requests", static_cast<std::int64_t>(requests_.load()))
        .endObject();
    return fake::Reply::json(200, json.text());
}

void SimulatedService::log(const fake::RecordedRequest& request, int status) {
    const std::string line = "request conn=" + std::to_string(request.connection) + " " + request.method + " " +
                             request.target + " status=" + std::to_string(status) + " headers[" +
                             headerList(request.headers) + "] body[" + request.body + "]\n";
    const std::lock_guard lock(logMutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Counted once logged, so a count read later promises its log lines.
    ++requests_;
}

}  // namespace bench
