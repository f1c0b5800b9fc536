// Builds the response record from the header lines of an answer, as the
// HTTP client hands them over one by one.
#pragma once

#include "tarnlink/private_header.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "tarnlink/exchange/http_message.hpp"

namespace tarnlink {

class ResponseHeadReader {
public:
    // One line of the answer's head, line ending included: the status line,
    // a header line, a folded continuation, the blank line, or a trailer.
    void readLine(std::string_view line);

    // The status line and the blank line after the headers have arrived, for
    // a final (not 1xx) answer.
    bool complete() const {
        return malformed_.empty() && sawStatusLine_ && headersEnded_ && response_->StatusCode >= 200;
    }

    // Why the answer cannot be taken: a status line that is not
    // "HTTP/" digit "." digit, one space, three digits, then a space or the
    // end of the line. Empty while the answer is sound.
    const std::string& malformed() const { return malformed_; }

    const HttpResponse& response() const { return *response_; }

    // Hands the record over with its framing settled: Transfer-Encoding
    // moved into its member; Content-Encoding and Content-Length dropped
    // when the body was gzip-decoded; the content length and close flag set.
    std::unique_ptr<HttpResponse> takeResponse();

    // A copy of the head as takeResponse would hand it over, while the body
    // is still to come; it has no body, request or TLS state of its own.
    std::unique_ptr<HttpResponse> settledHead() const;

private:
    void readStatusLine(std::string_view line);
    // Whether a line starting with "HTTP/" begins a new answer: the first
    // one, or the one after a 1xx answer's head.
    bool expectsStatusLine() const;

    std::unique_ptr<HttpResponse> response_ = std::make_unique<HttpResponse>();
    bool sawStatusLine_ = false;
    bool headersEnded_ = false;
    std::string lastName_;  // the header a folded line continues
    std::string malformed_;
};

// Whether the header holds the token in its comma-separated values,
// without regard to case.
bool headerHasToken(const HeaderMap& header, const std::string& name, std::string_view token);

std::string trimmedText(std::string_view text);

}  // namespace tarnlink
