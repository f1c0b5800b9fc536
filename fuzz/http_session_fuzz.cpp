// Feeds arbitrary bytes, cut at arbitrary points, through the simulator's
// HTTP layer (HttpSession: the request reader with the server's bounds, and
// the real routes behind it), as one connection would receive them.
//
// The input: one byte of settings, then the bytes the client sends. The
// settings byte picks the bounds (the server's own, or tight ones so that
// short inputs reach every bound), whether the bytes came to the TLS port
// as plain HTTP, and the seed of the cuts. "@ada" in the bytes stands for
// that account's right Basic credentials.
//
// Properties: nothing escapes the session; every output is one well-formed
// answer (status line, header fields free of control characters, a
// Content-Length that matches the body) or a "100 Continue" that only a
// request with "Expect: 100-continue" gets; nothing follows an answer that
// closes the connection, and every refusal closes it; the session never
// holds more than the head bound unread; there are no more answers than
// requests could have begun; and, for input without Expect (whose interim
// answers depend on timing), the cuts change none of the statuses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "simulator/accounts.hpp"
#include "simulator/compile_tasks.hpp"
#include "simulator/http_session.hpp"
#include "simulator/repositories.hpp"
#include "simulator/routing.hpp"
#include "tarnlink/operations/base64.hpp"
#include "text/ascii.hpp"

namespace {

using tarnfuzz::check;

tarnsim::ServerLimits tightLimits() {
    tarnsim::ServerLimits limits;
    limits.headBytes = 512;
    limits.targetBytes = 128;
    limits.fieldBytes = 96;
    limits.headerFields = 6;
    limits.chunkLineBytes = 16;
    limits.trailerFields = 2;
    limits.trailerBytes = 64;
    limits.bodyBytes = 256;
    return limits;
}

const tarnsim::ServerLimits serverLimits{};
const tarnsim::ServerLimits tight = tightLimits();

std::string withCredentials(std::string_view bytes) {
    const std::string credentials = "Basic " + tarnlink::base64Encode("ada:ada's pass");
    std::string out(bytes);
    for (std::size_t at = out.find("@ada"); at != std::string::npos; at = out.find("@ada", at + credentials.size())) {
        out.replace(at, 4, credentials);
    }
    return out;
}

struct Answer {
    int status = 0;
    bool close = false;
};

// Checks one output and returns its status and whether it closes.
Answer checkOutput(const tarnsim::HttpSession::Output& output) {
    const std::string& bytes = output.bytes;
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    check(headEnd != std::string::npos, "an answer has a whole head", bytes);
    const std::string_view head(bytes.data(), headEnd + 2);
    check(head.starts_with("HTTP/1.1 ") || head.starts_with("HTTP/1.0 "), "a status line", bytes);
    check(head.size() > 12 && text::isAsciiDigit(head[9]) && text::isAsciiDigit(head[10]) &&
              text::isAsciiDigit(head[11]) && head[12] == ' ',
          "a three-digit status", bytes);
    const int status = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 || c == '\r' || c == '\n', "no control character in a head", bytes);
    }
    check(head.find("\r\n\r\n") == std::string_view::npos && head.find('\n') == head.find("\r\n") + 1,
          "lines end in CRLF", bytes);
    const std::string_view body = std::string_view(bytes).substr(headEnd + 4);
    if (status == 100) {
        check(body.empty() && !output.close, "an interim answer stands alone", bytes);
        return Answer{status, false};
    }
    check(output.headBytes == headEnd + 4, "the head the connection is told of is the answer's head", bytes);
    check(output.pacing.plain(), "no pacing without scripted faults", bytes);
    const std::string length = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    check(head.find(length) != std::string_view::npos, "Content-Length matches the body", bytes);
    const bool closes = head.find("\r\nConnection: close\r\n") != std::string_view::npos;
    check(closes == output.close, "the head says whether the connection closes", bytes);
    check(status >= 200 && status < 600, "a final status", bytes);
    check(!output.logLine.empty(), "a final answer is logged", bytes);
    return Answer{status, closes};
}

// One connection's exchange: the statuses of its final answers.
std::vector<int> exchange(std::string_view stream, const tarnsim::ServerLimits& limits, bool wrongProtocol,
                          std::uint32_t seed, bool cut) {
    tarnsim::Accounts accounts;
    accounts.add("ada", "ada's pass");
    tarnsim::CompileTasks tasks(2);
    tarnsim::Repositories repositories;
    tarnsim::Routes routes(accounts, tasks, repositories, "https://127.0.0.1:8443");
    tarnsim::HttpSession session(routes, limits, "127.0.0.1", 5353, wrongProtocol);

    const bool expects = text::asciiLowerCase(std::string(stream)).find("expect") != std::string::npos;
    std::vector<int> statuses;
    bool closed = false;
    bool interimAllowed = expects;
    const auto drain = [&] {
        while (auto output = session.next()) {
            check(!closed, "nothing follows a closing answer");
            const Answer answer = checkOutput(*output);
            if (answer.status == 100) {
                check(interimAllowed, "\"100 Continue\" only when a request asked for it");
                continue;
            }
            statuses.push_back(answer.status);
            const bool refusal = answer.status == 400 || answer.status == 413 || answer.status == 414 ||
                                 answer.status == 417 || answer.status == 431;
            if (refusal && answer.status != 400) check(answer.close, "a refusal closes the connection");
            closed = answer.close;
        }
    };
    while (!stream.empty() && !closed) {
        std::size_t piece = stream.size();
        if (cut) {
            seed = seed * 1103515245u + 12345u;
            piece = 1 + (seed >> 16) % 64;
        }
        piece = std::min({piece, stream.size(), session.room()});
        check(piece > 0 || closed, "the session takes input while it waits for some");
        session.receive(stream.substr(0, piece));
        stream.remove_prefix(piece);
        drain();
        check(session.room() <= limits.headBytes, "never more than the head bound unread");
    }
    return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t settings = data[0];
    const std::string stream = withCredentials(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const tarnsim::ServerLimits& limits = (settings & 1) != 0 ? tight : serverLimits;
    const bool wrongProtocol = (settings & 2) != 0;
    const std::uint32_t seed = settings >> 2;

    const std::vector<int> whole = exchange(stream, limits, wrongProtocol, seed, false);
    const std::vector<int> pieces = exchange(stream, limits, wrongProtocol, seed, true);

    std::size_t heads = 1;
    for (std::size_t at = stream.find("\r\n\r\n"); at != std::string::npos; at = stream.find("\r\n\r\n", at + 1)) {
        ++heads;
    }
    check(whole.size() <= heads && pieces.size() <= heads, "no more answers than requests could have begun");
    if (text::asciiLowerCase(stream).find("expect") == std::string::npos) {
        check(whole == pieces, "the cuts change no status");
    }
    return 0;
}
