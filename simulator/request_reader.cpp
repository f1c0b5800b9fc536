/*
 * Cuts one HTTP/1.x request out of a byte stream as a state machine: take hands the unread bytes
 * to takeHead and then to takeBody, and a call advances by at most one step, such as a whole head,
 * a chunk size line or a run of data. The caller drops the bytes reported as taken and calls again
 * with the rest. A return of 0 can mean too little input, a refusal or a finished request, so the
 * state has to tell them apart. No step leads out of Complete or Refused, so the next request
 * needs another reader.
 */
#include "simulator/request_reader.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <limits>

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headEnd = "\r\n\r\n";

// Copies, because the parser whose storage the view points into is gone once parseHead returns.
std::string text(boost::beast::string_view view) {
    return std::string(view.data(), view.size());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Visible characters, spaces and tabs: what a chunk extension or a field
// value may hold.
bool isFieldText(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // comparison with 0x20; as it is, they pass.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

bool isTokenCharacter(char c) {
    return text::isAsciiAlphanumeric(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::size_t RequestReader::take(std::string_view input) {
    switch (state_) {
        case State::Head: return takeHead(input);
        case State::Body: return takeBody(input);
        case State::Complete:
        case State::Refused: return 0;
    }
    return 0;
}

// Returns 0 so that the take functions can refuse and report "nothing taken" in one statement; the
// bool checks drop the value and return false instead.
std::size_t RequestReader::refuse(int status, std::string message) {
    state_ = State::Refused;
    refusal_ = Refusal{status, std::move(message)};
    return 0;
}

std::size_t RequestReader::takeHead(std::string_view input) {
    const std::string_view window = input.substr(0, limits_.headBytes);
    const std::size_t end = window.find(headEnd);
    if (end == std::string_view::npos) {
        if (input.size() < limits_.headBytes) return 0;
        // The parser could not even tell the target when the request line
        // alone fills the bound.
        if (window.find(lineEnd) == std::string_view::npos) return refuse(414, "The request target is too long.");
        return refuse(431, "The request head is too large.");
    }
    const std::string_view head = input.substr(0, end + headEnd.size());
    // The order matters: the line bounds are checked on the raw bytes before the parser stores any
    // field, and checkFraming needs the length parseHead fills in. Whichever check fails has
    // already called refuse, so 0 is all that is left to return.
    if (!checkHeadLines(head) || !parseHead(head) || !checkFraming()) return 0;
    // A head with neither chunked framing nor a positive Content-Length completes the request at
    // once, so takeBody is not entered for an empty body.
    const bool hasBody = head_.chunked || head_.contentLength > 0;
    state_ = hasBody ? State::Body : State::Complete;
    headRead_ = true;
    return head.size();
}

bool RequestReader::checkHeadLines(std::string_view head) {
    std::size_t fields = 0;
    std::size_t start = head.find(lineEnd) + lineEnd.size();  // past the request line
    // The head ends in two line ends, so stopping short of the last one skips the empty line, and
    // the find below cannot fail. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" (27 bytes) the one field
    // runs from 16 to 23, and the next start, 25, ends the loop.
    while (start < head.size() - lineEnd.size()) {
        const std::size_t end = head.find(lineEnd, start);
        if (end - start > limits_.fieldBytes) {
            refuse(431, "A header field is too large.");
            return false;
        }
        if (++fields > limits_.headerFields) {
            refuse(431, "The request has too many header fields.");
            return false;
        }
        start = end + lineEnd.size();
    }
    return true;
}

bool RequestReader::parseHead(std::string_view head) {
    http::request_parser<http::empty_body> parser;
    // The bounds are ours, checked above and below; the parser only reads
    // the syntax.
    parser.header_limit(static_cast<std::uint32_t>(head.size() + 1));
    // With the parser's own limit in place, a large Content-Length would be a parse error and get
    // 400; lifted, it reaches checkFraming and gets 413.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // Stops the parser at the end of the head; the body is decoded here, in takeBody.
    parser.eager(false);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(head.data(), head.size()), error);
    // The parser also refuses every version but HTTP/1.0 and HTTP/1.1.
    if (error || !parser.is_header_done()) {
        refuse(400, "The request is malformed.");
        return false;
    }
    const auto& request = parser.get();
    head_.method = text(request.method_string());
    head_.target = text(request.target());
    head_.version = request.version();
    head_.authorization = text(request[http::field::authorization]);
    head_.contentType = text(request[http::field::content_type]);
    head_.expect = text(request[http::field::expect]);
    head_.keepAlive = request.keep_alive();
    head_.chunked = parser.chunked();
    // An absent Content-Length counts as 0, which is why the test for both framings below asks the
    // parser again instead of this field.
    head_.contentLength = parser.content_length().value_or(0);
    if (head_.target.size() > limits_.targetBytes) {
        refuse(414, "The request target is too long.");
        return false;
    }
    const bool transferEncoded = request.find(http::field::transfer_encoding) != request.end();
    // Either combination would leave the end of the body in doubt: a coding other than chunked
    // gives no length, and chunked with a Content-Length gives two.
    if (transferEncoded && (!head_.chunked || parser.content_length())) {
        refuse(400, "Only the chunked transfer coding is accepted, and not with a Content-Length.");
        return false;
    }
    return true;
}

bool RequestReader::checkFraming() {
    if (!head_.chunked && head_.contentLength > limits_.bodyBytes) {
        refuse(413, "The request body is too large.");
        return false;
    }
    return true;
}

std::size_t RequestReader::takeBody(std::string_view input) {
    if (head_.chunked) return takeChunked(input);
    // checkFraming has bounded contentLength by bodyBytes, so the cast loses nothing. With a
    // length of 10 and 6 bytes held, 4 are wanted; of 9 bytes offered the other 5 stay with the
    // caller, as the start of the next request.
    const std::size_t wanted = static_cast<std::size_t>(head_.contentLength) - body_.size();
    const std::size_t taken = std::min(wanted, input.size());
    body_.append(input.substr(0, taken));
    bodyStarted_ = bodyStarted_ || taken > 0;
    if (body_.size() == head_.contentLength) state_ = State::Complete;
    return taken;
}

std::size_t RequestReader::takeChunked(std::string_view input) {
    // Set as soon as any byte after the head is offered, even if it is only part of a size line
    // and none is taken yet.
    bodyStarted_ = bodyStarted_ || !input.empty();
    switch (chunk_) {
        case Chunk::SizeLine: return takeSizeLine(input);
        case Chunk::Data: {
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft_, input.size()));
            body_.append(input.substr(0, taken));
            chunkLeft_ -= taken;
            if (chunkLeft_ == 0) chunk_ = Chunk::DataEnd;
            return taken;
        }
        case Chunk::DataEnd:
            // A lone "\r" may still become a line end, so one byte is not enough to refuse on.
            if (input.size() < lineEnd.size()) return 0;
            if (!input.starts_with(lineEnd)) return refuse(400, "A chunk does not end where its size says.");
            chunk_ = Chunk::SizeLine;
            return lineEnd.size();
        case Chunk::Trailers: return takeTrailer(input);
    }
    return 0;
}

// "1a2b;name=value\r\n": a chunk's size in hex, then extensions we skip.
std::size_t RequestReader::takeSizeLine(std::string_view input) {
    // The window has room for the longest allowed line and its end, so a line of exactly
    // chunkLineBytes still passes.
    const std::size_t end = input.substr(0, limits_.chunkLineBytes + lineEnd.size()).find(lineEnd);
    if (end == std::string_view::npos) {
        if (input.size() < limits_.chunkLineBytes + lineEnd.size()) return 0;
        return refuse(400, "A chunk size line is too long.");
    }
    const std::string_view line = input.substr(0, end);
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && hexValue(line[digits]) >= 0; ++digits) {
        size = size * 16 + static_cast<std::uint64_t>(hexValue(line[digits]));
        // Checked after each digit, so size is within bodyBytes before it is multiplied and cannot
        // overflow however many digits come. "1a2b" goes through 1, 26 and 418 to 6699.
        if (size > limits_.bodyBytes) return refuse(413, "The request body is too large.");
    }
    const std::string_view rest = line.substr(digits);
    const std::size_t extensions = rest.find_first_not_of(" \t");
    // After the digits only blanks may come before the end of the line or a ';': "5 ;x" passes, "5
    // x" does not. isFieldText also catches a lone "\r" or "\n" inside the line.
    if (digits == 0 || (extensions != std::string_view::npos && rest[extensions] != ';') || !isFieldText(rest)) {
        return refuse(400, "A chunk size line is malformed.");
    }
    // The loop bounded this chunk alone; this bounds the sum. With 40,000 bytes held and a bound
    // of 65,536, a chunk of 30,000 is refused before its data is taken.
    if (body_.size() + size > limits_.bodyBytes) return refuse(413, "The request body is too large.");
    chunkLeft_ = size;
    chunk_ = size == 0 ? Chunk::Trailers : Chunk::Data;
    return end + lineEnd.size();
}

// One trailer field, or the empty line that ends the request. Trailers are
// checked and dropped: nothing the service does depends on them.
std::size_t RequestReader::takeTrailer(std::string_view input) {
    // A whole line, its end included, must fit both bounds.
    const std::size_t room = std::min(limits_.trailerBytes - trailerBytes_, limits_.fieldBytes + lineEnd.size());
    const std::size_t end = input.substr(0, room).find(lineEnd);
    if (end == std::string_view::npos) {
        if (input.size() < room) return 0;
        return refuse(431, "The request trailers are too large.");
    }
    if (end == 0) {
        state_ = State::Complete;
        return lineEnd.size();
    }
    const std::string_view line = input.substr(0, end);
    const std::size_t colon = line.find(':');
    // The name must be all token characters, so "Name : x" is refused for the blank before the
    // colon.
    const bool named = colon != std::string_view::npos && colon > 0 &&
                       std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isTokenCharacter);
    if (!named || !isFieldText(line.substr(colon + 1))) return refuse(400, "A trailer field is malformed.");
    if (++trailerFields_ > limits_.trailerFields) return refuse(431, "The request has too many trailer fields.");
    // The line was found within room, so the sum stays within trailerBytes and the subtraction at
    // the top cannot wrap.
    trailerBytes_ += end + lineEnd.size();
    return end + lineEnd.size();
}

}  // namespace tarnsim
