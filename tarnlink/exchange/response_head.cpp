/*
 * Turns header lines, fed in one by one, into a response record. readLine() works as a small state
 * machine: a status line replaces the record, header lines fill Header until a blank line, and
 * later ones go to Trailer. A malformed status line stops all further reading. settleFraming()
 * then derives the body's codings, length and close flag from the collected headers;
 * takeResponse() runs it on the record it gives away, settledHead() on a copy.
 */
#include "tarnlink/exchange/response_head.hpp"

#include <algorithm>
#include <cstdlib>

#include "text/ascii.hpp"

namespace tarnlink {
namespace {

using text::equalsIgnoringAsciiCase;
using text::isAsciiDigit;

// Calls visit with each trimmed, non-empty item of a comma-separated value.
template <class Visit>
void forEachItem(std::string_view value, Visit visit) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        if (std::string item = trimmedText(value.substr(0, comma)); !item.empty()) visit(item);
        // Without this break, npos + 1 would wrap to 0 and the last item would be visited for
        // ever.
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

// 1xx, 204 and 304 answers end with their head.
bool statusHasBody(int code) {
    return code >= 200 && code != 204 && code != 304;
}

// A piece of a status line for a failure message: at most 40 bytes, each
// byte outside printable ASCII as \xNN.
std::string quoted(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // A quote or backslash is escaped although printable, so that the text cannot close its
        // own quotes or imitate an escape: a"b is shown as a\x22b.
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            text::appendHex(out, byte, 2);
        }
    }
    if (text.size() > shown) out += "...";
    return out + "\"";
}

bool isProtocol(std::string_view proto) {
    // The size is tested first, which keeps the fixed indexes in range; "HTTP/1.10" fails on its
    // ninth character.
    return proto.size() == 8 && proto.starts_with("HTTP/") && isAsciiDigit(proto[5]) && proto[6] == '.' &&
           isAsciiDigit(proto[7]);
}

// Three digits, then a space or the end of the line.
bool isStatusCode(std::string_view status) {
    return status.size() >= 3 && isAsciiDigit(status[0]) && isAsciiDigit(status[1]) && isAsciiDigit(status[2]) &&
           (status.size() == 3 || status[3] == ' ');
}

// Erases headers it has read, so it must run once per record. A second run on a gzip answer that
// had a Content-Length would find neither header and take the body for close-delimited.
void settleFraming(HttpResponse& response) {
    HeaderMap& header = response.Header;
    if (auto found = header.find("Transfer-Encoding"); found != header.end()) {
        for (const auto& value : found->second) {
            forEachItem(value, [&response](const std::string& coding) { response.TransferEncoding.push_back(coding); });
        }
        header.erase(found);
    }
    bool chunked = std::any_of(response.TransferEncoding.begin(), response.TransferEncoding.end(),
                               [](const std::string& coding) { return equalsIgnoringAsciiCase(coding, "chunked"); });
    // Without a length and without chunks, only the connection's end marks
    // where the body ends, so the connection cannot be used again.
    bool closeDelimited = !chunked && header.count("Content-Length") == 0 && statusHasBody(response.StatusCode);
    bool gzipped = headerHasToken(header, "Content-Encoding", "gzip");
    if (gzipped) header.erase("Content-Encoding");  // the body is handed over decompressed
    // Comes after closeDelimited is worked out: a gzip answer with Content-Length 120 does not
    // need the connection's end, yet its ContentLength becomes -1 because 120 counts the
    // compressed bytes.
    if (chunked || gzipped) header.erase("Content-Length");

    response.ContentLength = -1;
    if (auto found = header.find("Content-Length"); found != header.end() && !found->second.empty()) {
        const std::string& text = found->second.front();
        // At most 18 digits, so strtoll cannot overflow a 64-bit value. A sign, a list such as
        // "12, 12" or a longer number leaves -1, and only the first of repeated headers is looked
        // at.
        if (!text.empty() && text.size() < 19 && std::all_of(text.begin(), text.end(), isAsciiDigit)) {
            response.ContentLength = std::strtoll(text.c_str(), nullptr, 10);
        }
    }
    bool http10 = response.ProtoMajor == 1 && response.ProtoMinor == 0;
    // HTTP/1.0 closes unless keep-alive is named, other versions stay open unless close is; close
    // wins when both are present.
    response.Close = closeDelimited || headerHasToken(header, "Connection", "close") ||
                     (http10 && !headerHasToken(header, "Connection", "keep-alive"));
}

}  // namespace

std::string trimmedText(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Pass the name in its canonical spelling, as readLine() stores it. Whole items are compared, so
// "gzip;q=1" does not match "gzip".
bool headerHasToken(const HeaderMap& header, const std::string& name, std::string_view token) {
    auto found = header.find(name);
    if (found == header.end()) return false;
    bool present = false;
    for (const auto& value : found->second) {
        forEachItem(value, [&](const std::string& item) { present = present || equalsIgnoringAsciiCase(item, token); });
    }
    return present;
}

void ResponseHeadReader::readLine(std::string_view line) {
    // The first failure sticks: later lines cannot replace its message or make complete() true.
    if (!malformed_.empty()) return;
    if (line.starts_with("HTTP/") && expectsStatusLine()) {
        readStatusLine(line);
        return;
    }
    // Tested before the fold below, so a line of only spaces ends the headers instead of
    // continuing one. A blank line ahead of the status line leaves headersEnded_ false.
    if (trimmedText(line).empty()) {
        headersEnded_ = sawStatusLine_;
        return;
    }
    if (!sawStatusLine_) return;
    HeaderMap& target = headersEnded_ ? response_->Trailer : response_->Header;
    if (line.front() == ' ' || line.front() == '\t') {  // folded continuation of the last header
        auto found = target.find(lastName_);
        if (found != target.end() && !found->second.empty()) {
            // Trimmed again: a fold after an empty value must not leave a
            // leading space (" 1" is no Content-Length).
            std::string& value = found->second.back();
            // "a" followed by the line "\tb\r\n" becomes "a b".
            value = trimmedText(value + " " + trimmedText(line));
        }
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    lastName_ = canonicalHeaderName(trimmedText(line.substr(0, colon)));
    // A repeated name adds a value in order of arrival; a fold extends only the newest.
    target[lastName_].push_back(trimmedText(line.substr(colon + 1)));
}

bool ResponseHeadReader::expectsStatusLine() const {
    // After a final answer's head, a line starting with "HTTP/" is treated as a trailer line and
    // does not discard the record.
    return !sawStatusLine_ || (headersEnded_ && response_->StatusCode < 200);
}

void ResponseHeadReader::readStatusLine(std::string_view line) {
    // A new status line (after a 1xx answer) starts the answer afresh.
    response_ = std::make_unique<HttpResponse>();
    sawStatusLine_ = true;
    headersEnded_ = false;
    lastName_.clear();

    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::size_t space = line.find(' ');
    std::string_view proto = line.substr(0, space);
    std::string_view status = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (!isProtocol(proto)) {
        malformed_ = "malformed HTTP version " + quoted(proto);
        return;
    }
    if (!isStatusCode(status)) {
        // With two spaces after the version, status begins with a space and the code is reported
        // as "".
        malformed_ = "malformed HTTP status code " + quoted(status.substr(0, status.find(' ')));
        return;
    }
    response_->Proto = std::string(proto);
    response_->ProtoMajor = proto[5] - '0';
    response_->ProtoMinor = proto[7] - '0';
    response_->Status = trimmedText(status);
    // "404 Not Found" gives 4 * 100 + 0 * 10 + 4 = 404, while Status keeps the whole text.
    response_->StatusCode = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
}

// Settles a copy because the record is still being filled: trailers may follow, and takeResponse()
// needs the headers that settling erases.
std::unique_ptr<HttpResponse> ResponseHeadReader::settledHead() const {
    auto head = std::make_unique<HttpResponse>();
    head->Status = response_->Status;
    head->StatusCode = response_->StatusCode;
    head->Proto = response_->Proto;
    head->ProtoMajor = response_->ProtoMajor;
    head->ProtoMinor = response_->ProtoMinor;
    head->Header = response_->Header;
    head->Trailer = response_->Trailer;
    settleFraming(*head);
    return head;
}

std::unique_ptr<HttpResponse> ResponseHeadReader::takeResponse() {
    settleFraming(*response_);
    auto taken = std::move(response_);
    // response() and complete() dereference the pointer, so it must not stay null after the move.
    response_ = std::make_unique<HttpResponse>();
    return taken;
}

}  // namespace tarnlink
