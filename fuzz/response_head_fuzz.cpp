// Feeds arbitrary bytes to the answer's head reader, line by line as the HTTP
// client hands them over, and to the address checks.
//
// Properties: a refused status line never yields a complete answer; a
// complete answer has a protocol "HTTP/" digit "." digit, a code of three
// digits that begins its status text, and matching version numbers; a
// password between "http://u:" and "@h/" is always redacted to "***".
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/response_head.hpp"
#include "tarnlink/url.hpp"

namespace {

using tarnfuzz::check;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void checkHead(std::string_view bytes) {
    tarnlink::ResponseHeadReader reader;
    while (!bytes.empty()) {
        std::size_t end = bytes.find('\n');
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        reader.readLine(bytes.substr(0, end));
        bytes.remove_prefix(end);
    }
    if (!reader.malformed().empty()) {
        check(!reader.complete(), "a refused answer is never complete");
        return;
    }
    if (!reader.complete()) return;
    const auto& response = reader.response();
    const std::string& proto = response.Proto;
    check(proto.size() == 8 && proto.starts_with("HTTP/") && isDigit(proto[5]) && proto[6] == '.' &&
              isDigit(proto[7]),
          "the protocol is HTTP/digit.digit", proto);
    check(response.ProtoMajor == proto[5] - '0' && response.ProtoMinor == proto[7] - '0',
          "the version numbers match the protocol", proto);
    check(response.StatusCode >= 100 && response.StatusCode <= 999, "the code has three digits", response.Status);
    check(response.Status.starts_with(std::to_string(response.StatusCode)), "the status text begins with the code",
          response.Status);
    check(response.Status.size() == 3 || response.Status[3] == ' ', "the code stands alone", response.Status);
}

void checkRedaction(const std::string& password) {
    if (password.empty() || password.find_first_of("/?#@\r\n") != std::string::npos) return;
    const std::string text = "Get http://u:" + password + "@h/x: cause";
    check(tarnlink::redactPasswords(text) == "Get http://u:***@h/x: cause", "the password is redacted", text);
    (void)tarnlink::lacksHost(password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkHead(bytes);
    checkRedaction(std::string(bytes.substr(0, 64)));
    return 0;
}
