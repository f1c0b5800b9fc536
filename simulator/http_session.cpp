/*
 * Buffers received bytes in input_ and lets a RequestReader consume them from the front, turning
 * the reader's state into answers. A caller hands over bytes with receive(), then calls next()
 * until it gives nullopt, because one delivery may hold several requests. The head is checked
 * once, by afterHead(), before a finished request goes to the handler. Final answers pass through
 * reply(), which decides closing_; once that is set, input is ignored and nothing more is
 * produced.
 */
#include "simulator/http_session.hpp"

#include <boost/beast/http/status.hpp>

#include <utility>

#include "simulator/accounts.hpp"
#include "simulator/answers.hpp"
#include "text/ascii.hpp"

namespace tarnsim {
namespace {

std::string versionText(unsigned version) {
    return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

std::string reasonOf(int status) {
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return reason.empty() ? "Unknown" : std::string(reason.data(), reason.size());
}

}  // namespace

HttpSession::HttpSession(RequestHandler& handler, const ServerLimits& limits, std::string peerAddress, int peerPort,
                         bool wrongProtocol)
    : handler_(handler),
      limits_(limits),
      peerAddress_(std::move(peerAddress)),
      peerPort_(peerPort),
      wrongProtocol_(wrongProtocol) {
    reader_.emplace(limits_);
}

void HttpSession::receive(std::string_view bytes) {
    if (closing_) return;
    // Bytes beyond room() are dropped without a sign, so the caller must ask room() before it
    // reads from the client.
    input_.append(bytes.substr(0, room()));
}

HttpSession::Stage HttpSession::stage() const {
    if (closing_) return Stage::Closing;
    // Bytes of a following request already in input_ count as a request under way, and so does a
    // new connection that has sent nothing.
    const bool nothingYet = input_.empty() && reader_->state() == RequestReader::State::Head;
    return nothingYet && answeredOnce_ ? Stage::Idle : Stage::Requesting;
}

std::optional<HttpSession::Output> HttpSession::next() {
    if (closing_) return std::nullopt;
    for (;;) {
        const std::size_t taken = reader_->take(input_);
        input_.erase(0, taken);
        switch (reader_->state()) {
            case RequestReader::State::Refused: return refuse(reader_->refusal().status, reader_->refusal().message);
            case RequestReader::State::Head:
                // The reader refuses a head before it fills the room; this
                // only guards against waiting for input that cannot come.
                if (input_.size() >= limits_.headBytes) return refuse(431, "The request head is too large.");
                // Nothing taken means the reader needs more bytes; after any progress the loop
                // runs again, as the state may have moved on.
                if (taken == 0) return std::nullopt;
                break;
            case RequestReader::State::Body:
                // The Body state is met again with each delivery; the flag keeps afterHead() from
                // sending a second "100 Continue".
                if (!headHandled_) {
                    headHandled_ = true;
                    if (auto early = afterHead()) return early;
                }
                // With the buffer full and the body still unfinished, room() is 0, so waiting for
                // more would never end.
                if (input_.size() >= limits_.headBytes) return refuse(400, "The request body is malformed.");
                if (taken == 0) return std::nullopt;
                break;
            case RequestReader::State::Complete:
                // A request that arrives whole can reach Complete without a pass through Body, so
                // its head is checked here.
                if (!headHandled_) {
                    headHandled_ = true;
                    if (auto early = afterHead()) return early;
                }
                return answer();
        }
    }
}

// What the head alone calls for: a refusal, an early answer instead of
// "100 Continue", "100 Continue" itself, or nothing (read on).
std::optional<HttpSession::Output> HttpSession::afterHead() {
    // Refused only once the head is read, so that the log line can show the method and target.
    if (wrongProtocol_) return refuse(400, "This port speaks HTTPS: use an https:// address.");
    const RequestHead& head = reader_->head();
    if (head.expect.empty() || head.version < 11) return std::nullopt;
    if (!text::equalsIgnoringAsciiCase(head.expect, "100-continue")) {
        return refuse(417, "Only the expectation \"100-continue\" is understood.");
    }
    // A client that sends its body without waiting needs no interim answer.
    if (reader_->state() != RequestReader::State::Body || reader_->bodyStarted() || !input_.empty()) {
        return std::nullopt;
    }
    if (auto early = handler_.answerBeforeBody(serviceRequest())) {
        // Closes the connection: the client may still send the body, which would otherwise be read
        // as the next request.
        return reply(*early, head.version, false, record());
    }
    return Output{.bytes = "HTTP/1.1 100 Continue\r\n\r\n"};
}

// Moves the body out of the reader once the request is complete, so it can be called only once at
// that point; before that the body is left empty.
ServiceRequest HttpSession::serviceRequest() {
    const RequestHead& head = reader_->head();
    return ServiceRequest{
        .method = head.method,
        .target = head.target,
        .authorization = head.authorization,
        .contentType = head.contentType,
        .body = reader_->state() == RequestReader::State::Complete ? std::move(reader_->body()) : std::string()};
}

HttpSession::Output HttpSession::answer() {
    const RequestHead head = reader_->head();
    ServiceReply serviceReply;
    std::string note;
    try {
        serviceReply = handler_.answer(serviceRequest());
    } catch (const std::exception& failure) {
        note = std::string("tarnsim: cannot answer: ") + failure.what();
        // The client gets a general message while the cause goes into the note; the connection may
        // still be kept alive, since the request was read whole.
        serviceReply = ServiceReply{.status = 500, .body = errorAnswer(500, "The simulator failed.")};
    }
    // Must come before the reader is replaced, because record() reads the head from it.
    Output output = reply(serviceReply, head.version, head.keepAlive, record());
    output.note = std::move(note);
    answeredOnce_ = true;
    headHandled_ = false;
    // Only the reader starts afresh; input_ keeps what followed this request, and the following
    // next() begins there.
    reader_.emplace(limits_);
    return output;
}

HttpSession::Output HttpSession::refuse(int status, const std::string& message) {
    const ServiceReply refusal{.status = status, .body = errorAnswer(status, message)};
    // Always answered as HTTP/1.1, since the head may not have been read, and closed, since the
    // end of the refused request is unknown.
    return reply(refusal, 11, false, partialRecord());
}

HttpSession::Output HttpSession::reply(const ServiceReply& serviceReply, unsigned version, bool keepAlive,
                                       RequestRecord logged) {
    std::string bytes =
        versionText(version) + " " + std::to_string(serviceReply.status) + " " + reasonOf(serviceReply.status) + "\r\n";
    for (const auto& [name, value] : serviceReply.headers) bytes += name + ": " + value + "\r\n";
    bytes += "Content-Type: " + serviceReply.contentType + "\r\n";
    bytes += "Content-Length: " + std::to_string(serviceReply.body.size()) + "\r\n";
    if (!keepAlive) bytes += "Connection: close\r\n";
    // HTTP/1.0 closes by default, so staying open must be announced; in HTTP/1.1 it is the
    // default.
    if (keepAlive && version < 11) bytes += "Connection: keep-alive\r\n";
    bytes += "\r\n";
    const std::size_t headBytes = bytes.size();
    // A cut answer says its whole length and sends half of it; the log
    // shows what was sent.
    const bool cut = serviceReply.pacing.cutMidway;
    // With a body of 11 bytes, a cut answer announces 11, sends 5 and logs 5.
    const std::size_t bodyBytes = cut ? serviceReply.body.size() / 2 : serviceReply.body.size();
    bytes.append(serviceReply.body, 0, bodyBytes);
    logged.status = serviceReply.status;
    logged.bodyBytes = bodyBytes;
    // A cut answer must close even under keep-alive: the client would take the next answer's bytes
    // for the missing half.
    closing_ = !keepAlive || cut;
    return Output{.bytes = std::move(bytes),
                  .close = closing_,
                  .logLine = requestLogLine(logged),
                  .headBytes = headBytes,
                  .pacing = serviceReply.pacing};
}

// Leaves status and body size for reply() to fill in. The user comes from the Authorization header
// alone, whatever the handler makes of it.
RequestRecord HttpSession::record() const {
    const RequestHead& head = reader_->head();
    return RequestRecord{.remoteAddress = peerAddress_,
                         .remotePort = peerPort_,
                         .user = claimedUser(head.authorization).value_or(""),
                         .method = head.method,
                         .target = head.target,
                         .version = versionText(head.version)};
}

// What arrived of a request that is refused or cut short: its head when it
// was read, else its request line as far as it came.
RequestRecord HttpSession::partialRecord() const {
    if (reader_->headRead()) return record();
    const RequestLine line = requestLineOf(input_);
    return RequestRecord{.remoteAddress = peerAddress_,
                         .remotePort = peerPort_,
                         .method = line.method,
                         .target = line.target,
                         .version = line.version};
}

std::string HttpSession::timedOut() const {
    // An idle connection that runs out of time leaves no log line. Nothing is sent or changed
    // here; closing is left to the caller.
    if (closing_ || (input_.empty() && reader_->state() == RequestReader::State::Head)) return "";
    RequestRecord logged = partialRecord();
    logged.status = 408;
    return requestLogLine(logged);
}

}  // namespace tarnsim
