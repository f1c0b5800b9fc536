// Feeds arbitrary bytes, split into lines at each line feed, to the reader of
// an answer's head, then settles the framing.
//
// Properties: no crash, leak or undefined behaviour; a head the reader
// accepts (status line, headers, blank line, trailers), rendered again as
// plain lines, reads back to the same status, protocol, headers and trailers
// (values compared without surrounding white space, which carries no
// meaning); a status line it accepts names a final answer, with a protocol
// "HTTP/" digit "." digit, matching version numbers and a code of exactly
// three digits standing alone; a refused status line never gives a complete
// head; the settled
// record never carries both a chunked transfer coding and a content length,
// and no Transfer-Encoding header survives settling.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/exchange/response_head.hpp"
#include "text/ascii.hpp"

namespace {

using tarnfuzz::check;
using tarnlink::HeaderMap;
using tarnlink::HttpResponse;
using tarnlink::ResponseHeadReader;

void readAll(ResponseHeadReader& reader, std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        reader.readLine(text.substr(0, length));
        text.remove_prefix(length);
    }
}

void renderFields(const HeaderMap& fields, std::string& out) {
    for (const auto& [name, values] : fields) {
        for (const auto& value : values) out += name + ": " + value + "\r\n";
    }
}

std::string render(const HttpResponse& response) {
    std::string out = response.Proto + " " + response.Status + "\r\n";
    renderFields(response.Header, out);
    out += "\r\n";
    renderFields(response.Trailer, out);
    return out;
}

HeaderMap trimmedValues(const HeaderMap& fields) {
    HeaderMap trimmed;
    for (const auto& [name, values] : fields) {
        for (const auto& value : values) trimmed[name].push_back(tarnlink::trimmedText(value));
    }
    return trimmed;
}

using text::isAsciiDigit;

void checkStatusLine(const HttpResponse& response) {
    const std::string& proto = response.Proto;
    check(proto.size() == 8 && proto.starts_with("HTTP/") && isAsciiDigit(proto[5]) && proto[6] == '.' &&
              isAsciiDigit(proto[7]),
          "the protocol is HTTP/digit.digit", proto);
    check(response.ProtoMajor == proto[5] - '0' && response.ProtoMinor == proto[7] - '0',
          "the version numbers match the protocol", proto);
    check(response.StatusCode >= 100 && response.StatusCode <= 999, "the code has three digits", response.Status);
    check(response.Status.starts_with(std::to_string(response.StatusCode)), "the status text begins with the code",
          response.Status);
    check(response.Status.size() == 3 || response.Status[3] == ' ', "the code stands alone", response.Status);
}

void checkSameHead(const HttpResponse& first, const HttpResponse& again, const std::string& rendered) {
    check(again.Proto == first.Proto, "the protocol reads back", rendered);
    check(again.Status == first.Status, "the status reads back", rendered);
    check(again.StatusCode == first.StatusCode, "the status code reads back", rendered);
    check(again.ProtoMajor == first.ProtoMajor && again.ProtoMinor == first.ProtoMinor,
          "the protocol version reads back", rendered);
    check(trimmedValues(again.Header) == trimmedValues(first.Header), "the headers read back", rendered);
    check(trimmedValues(again.Trailer) == trimmedValues(first.Trailer), "the trailers read back", rendered);
}

void checkFraming(const HttpResponse& settled, const std::string& rendered) {
    check(settled.Header.find("Transfer-Encoding") == settled.Header.end(), "Transfer-Encoding moves into its member",
          rendered);
    const bool chunked =
        std::any_of(settled.TransferEncoding.begin(), settled.TransferEncoding.end(),
                    [](const std::string& coding) { return text::equalsIgnoringAsciiCase(coding, "chunked"); });
    if (chunked) check(settled.ContentLength == -1, "a chunked answer has no content length", rendered);
    check(settled.ContentLength >= -1, "the content length is unknown or not negative", rendered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ResponseHeadReader reader;
    readAll(reader, text);
    if (!reader.malformed().empty()) check(!reader.complete(), "a refused head is never complete");
    if (!reader.complete()) {
        reader.takeResponse();  // settling an incomplete head must be safe too
        return 0;
    }
    const HttpResponse& first = reader.response();
    check(first.StatusCode >= 200, "a complete head is a final answer");
    checkStatusLine(first);
    const std::string rendered = render(first);

    ResponseHeadReader again;
    readAll(again, rendered);
    check(again.complete(), "a rendered head is complete", rendered);
    checkSameHead(first, again.response(), rendered);

    const auto settled = reader.takeResponse();
    const auto settledAgain = again.takeResponse();
    checkFraming(*settled, rendered);
    check(settled->ContentLength == settledAgain->ContentLength && settled->Close == settledAgain->Close &&
              settled->TransferEncoding == settledAgain->TransferEncoding,
          "a rendered head settles to the same framing", rendered);
    return 0;
}
