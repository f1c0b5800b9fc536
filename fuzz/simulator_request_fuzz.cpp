// Hands arbitrary requests to the simulator's routing, one simulator per
// input. The input is a series of requests separated by NUL bytes; each is
// lines: the method, the target, the Authorization value, the Content-Type,
// and then the body. An Authorization line "@ada" or "@bob" stands for that
// account's right credentials, and "@ID" in a target or body for the task
// the last successful start made, so the fuzzer reaches every endpoint.
//
// Properties: no crash, leak or undefined behaviour; every answer has a
// status the service uses (never 500); a JSON answer is well-formed JSON and
// an answer's header fields hold no control character (no answer can be
// split); an account's credentials authenticate it and only it; a request
// without the right credentials gets 401; a task is
// invisible to the other account; a created repository's address starts
// with the simulator's own address; credentials that authenticate claim the
// same user for the request log.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "simulator/accounts.hpp"
#include "simulator/compile_tasks.hpp"
#include "simulator/repositories.hpp"
#include "simulator/routing.hpp"
#include "tarnlink/json/json_scanner.hpp"
#include "tarnlink/operations/base64.hpp"

namespace {

using tarnfuzz::check;

const std::string origin = "https://127.0.0.1:8443";

std::string basic(const std::string& user) {
    return "Basic " + tarnlink::base64Encode(user + ":" + user + "'s pass");
}

std::vector<std::string_view> split(std::string_view text, char separator, std::size_t limit) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < limit) {
        const std::size_t end = text.find(separator);
        if (end == std::string_view::npos) break;
        parts.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    parts.push_back(text);
    return parts;
}

std::string withTask(std::string_view text, const std::string& taskId) {
    std::string out(text);
    for (std::size_t at = out.find("@ID"); at != std::string::npos; at = out.find("@ID", at + taskId.size())) {
        out.replace(at, 3, taskId);
    }
    return out;
}

std::string field(const std::vector<std::string_view>& lines, std::size_t index) {
    return index < lines.size() ? std::string(lines[index]) : std::string();
}

// The value of "task_id" in a task answer.
std::string taskIdOf(const std::string& body) {
    const std::string key = "\"task_id\":\"";
    const std::size_t start = body.find(key);
    if (start == std::string::npos) return {};
    const std::size_t end = body.find('"', start + key.size());
    return end == std::string::npos ? std::string() : body.substr(start + key.size(), end - start - key.size());
}

bool holdsControl(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

void checkReply(const tarnsim::ServiceReply& reply, const std::string& request) {
    static const std::set<int> statuses{200, 400, 401, 404, 405, 413, 415};
    check(statuses.contains(reply.status), "the status is one the service uses", request);
    check(!holdsControl(reply.contentType), "Content-Type holds no control character", reply.contentType);
    for (const auto& [name, value] : reply.headers) {
        check(!name.empty() && !holdsControl(name) && !holdsControl(value), "header fields hold no control character",
              name + ": " + value);
    }
    if (reply.contentType == "application/json") {
        check(!tarnlink::checkJsonSyntax(reply.body).has_value(), "a JSON answer is well-formed", reply.body);
    }
}

struct Simulator {
    tarnsim::Accounts accounts;
    tarnsim::CompileTasks tasks{2};
    tarnsim::Repositories repositories;
    tarnsim::Routes routes{accounts, tasks, repositories, origin};
    std::string lastTask;

    Simulator() {
        accounts.add("ada", "ada's pass");
        accounts.add("bob", "bob's pass");
    }

    void serve(std::string_view text) {
        const auto lines = split(text, '\n', 5);
        const std::string authorizationLine = field(lines, 2);
        const bool asAccount = authorizationLine == "@ada" || authorizationLine == "@bob";
        const tarnsim::ServiceRequest request{
            .method = field(lines, 0),
            .target = withTask(field(lines, 1), lastTask),
            .authorization = asAccount ? basic(authorizationLine.substr(1)) : authorizationLine,
            .contentType = field(lines, 3),
            .body = withTask(field(lines, 4), lastTask),
        };
        const auto reply = routes.answer(request);
        const std::string shown = request.method + " " + request.target;
        checkReply(reply, shown);

        const auto user = accounts.authenticate(request.authorization);
        if (asAccount) check(user.has_value(), "an account's own credentials authenticate", request.authorization);
        if (user) check(*user == "ada" || *user == "bob", "only an account authenticates", *user);
        if (!user) check(reply.status == 401, "a request without the right credentials gets 401", shown);
        if (user) check(tarnsim::claimedUser(request.authorization) == user, "the log names the authenticated user");
        if (!user || reply.status != 200) return;

        if (request.target.find("/compiler/start/") != std::string::npos) {
            const std::string taskId = taskIdOf(reply.body);
            if (taskId.empty()) return;  // refused in the answer's JSON
            lastTask = taskId;
            const std::string other = *user == "ada" ? "bob" : "ada";
            const auto peek = routes.answer(
                {.method = "GET", .target = "/api/v2/tasks/compiler/output/" + taskId, .authorization = basic(other)});
            check(peek.status == 404, "a task is invisible to the other account", taskId);
        }
        const std::string urlKey = "\"created_repository_url\":\"";
        const std::size_t url = reply.body.find(urlKey);
        if (request.target.find("/repo/") != std::string::npos && url != std::string::npos) {
            check(reply.body.compare(url + urlKey.size(), origin.size(), origin) == 0,
                  "a repository's address starts with the simulator's own", reply.body);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Simulator simulator;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // A bounded number of requests keeps every input fast.
    for (const auto request : split(text, '\0', 16)) simulator.serve(request);
    return 0;
}
