/*
 * Builds an HttpResponse from the head of an HTTP answer, fed line by line to readLine. A status
 * line starts a new response, the fields after it go to Header, and once a blank line has ended
 * them further fields go to Trailer. takeResponse then derives the transfer codings, the body
 * length and whether the connection closes, and hands the response over. The reader carries its
 * place between calls in two flags and the last field name, so lines must arrive in order.
 */
#include "tarnlink/response_head.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tarnlink {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Calls visit with each trimmed, non-empty item of a comma-separated value.
template <class Visit>
void forEachItem(std::string_view value, Visit visit) {
    // Empty items are skipped: "gzip, , chunked" visits "gzip" and "chunked". Without a comma,
    // substr takes the whole rest and the loop ends.
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        if (std::string item = trimmedText(value.substr(0, comma)); !item.empty()) visit(item);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

void settleFraming(HttpResponse& response) {
    HeaderMap& header = response.Header;
    if (auto found = header.find("Transfer-Encoding"); found != header.end()) {
        for (const auto& value : found->second) {
            forEachItem(value, [&response](const std::string& coding) { response.TransferEncoding.push_back(coding); });
        }
        header.erase(found);
    }
    bool chunked = std::any_of(response.TransferEncoding.begin(), response.TransferEncoding.end(),
                               [](const std::string& coding) { return lowerCase(coding) == "chunked"; });
    bool gzipped = headerHasToken(header, "Content-Encoding", "gzip");
    if (gzipped) header.erase("Content-Encoding");  // the body is handed over decompressed
    // With either coding the stated length is not that of the body the caller reads. Removing it
    // here, before the lookup below, leaves ContentLength at -1 for unknown.
    if (chunked || gzipped) header.erase("Content-Length");

    response.ContentLength = -1;
    if (auto found = header.find("Content-Length"); found != header.end() && !found->second.empty()) {
        const std::string& text = found->second.front();
        // At most 18 digits are accepted, which always fit in a long long, so strtoll cannot
        // overflow. A value such as "+5" or "12a" leaves the length at -1.
        if (!text.empty() && text.size() < 19 &&
            std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
            response.ContentLength = std::strtoll(text.c_str(), nullptr, 10);
        }
    }
    bool http10 = response.ProtoMajor == 1 && response.ProtoMinor == 0;
    // HTTP/1.0 closes unless told "keep-alive"; later versions stay open unless told "close".
    response.Close = headerHasToken(header, "Connection", "close") ||
                     (http10 && !headerHasToken(header, "Connection", "keep-alive"));
}

}  // namespace

std::string trimmedText(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool headerHasToken(const HeaderMap& header, const std::string& name, std::string_view token) {
    auto found = header.find(name);
    if (found == header.end()) return false;
    bool present = false;
    for (const auto& value : found->second) {
        // Only the item is lowered, so the token must be passed in lower case.
        forEachItem(value, [&](const std::string& item) { present = present || lowerCase(item) == token; });
    }
    return present;
}

void ResponseHeadReader::readLine(std::string_view line) {
    // A header name cannot contain "/", so no valid field is mistaken for a status line.
    if (line.starts_with("HTTP/")) {
        readStatusLine(trimmedText(line));
        return;
    }
    if (trimmedText(line).empty()) {
        // A blank line ends the headers only once a status line was seen; one before it is
        // ignored.
        headersEnded_ = sawStatusLine_;
        return;
    }
    if (!sawStatusLine_) return;
    HeaderMap& target = headersEnded_ ? response_->Trailer : response_->Header;
    // The line is not empty here, since blank ones returned above, so front() is valid.
    if (line.front() == ' ' || line.front() == '\t') {  // folded continuation of the last header
        // The name is looked up in the current map, so a fold right after the blank line finds
        // nothing in Trailer and is dropped instead of changing a header.
        auto found = target.find(lastName_);
        if (found != target.end() && !found->second.empty()) {
            // Trimmed again: a fold after an empty value must not leave a
            // leading space (" 1" is no Content-Length).
            std::string& value = found->second.back();
            value = trimmedText(value + " " + trimmedText(line));
        }
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    lastName_ = canonicalHeaderName(trimmedText(line.substr(0, colon)));
    // The split is at the first colon, so "Host: a:80" keeps "a:80". A repeated name adds a value
    // after the earlier ones.
    target[lastName_].push_back(trimmedText(line.substr(colon + 1)));
}

void ResponseHeadReader::readStatusLine(std::string_view line) {
    // A new status line (after a 1xx answer) starts the answer afresh.
    response_ = std::make_unique<HttpResponse>();
    sawStatusLine_ = true;
    headersEnded_ = false;
    lastName_.clear();

    std::size_t space = line.find(' ');
    response_->Proto = std::string(line.substr(0, space));
    std::string status = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    // For "HTTP/1.1  200 OK" this drops the second space, leaving "200 OK" and the code 200. An
    // empty status gives code 0.
    status.erase(0, status.find_first_not_of(' '));
    response_->Status = status;
    response_->StatusCode = std::atoi(status.substr(0, 3).c_str());
    const std::string& proto = response_->Proto;
    // The length test guards the reads up to index 7. "HTTP/2" is too short for it, so its version
    // numbers are not set here.
    if (proto.size() >= 8 && proto.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(proto[5])) &&
        proto[6] == '.' && std::isdigit(static_cast<unsigned char>(proto[7]))) {
        response_->ProtoMajor = proto[5] - '0';
        response_->ProtoMinor = proto[7] - '0';
    }
}

std::unique_ptr<HttpResponse> ResponseHeadReader::takeResponse() {
    settleFraming(*response_);
    auto taken = std::move(response_);
    // The move left response_ null, and readLine writes through it, so a fresh object takes its
    // place.
    response_ = std::make_unique<HttpResponse>();
    return taken;
}

}  // namespace tarnlink
