// One HTTP exchange on libcurl, with redirects followed by our own rules.
//
// GET follows 301, 302, 303 and 307; POST follows 302 and 303 as a GET without
// body; follow-ups go to the Location (relative to the address just asked)
// without an Authorization header; the tenth redirect answer in a row fails.
// The exchanges of one client share its connections (tarnlink/connections.hpp).
#pragma once

#include "tarnlink/private_header.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarnlink/call_options.hpp"
#include "tarnlink/error.hpp"
#include "tarnlink/exchange/connections.hpp"
#include "tarnlink/exchange/http_message.hpp"

namespace tarnlink {

struct ExchangeOutcome {
    std::unique_ptr<HttpResponse> response;  // absent when error is set
    std::optional<Error> error;              // "Get URL: cause" / "Post URL: cause"
};

// Which answers' bodies are read. OnlyStatus200 leaves the body of any other
// final answer unread (its record still comes back), for callers that end
// on such an answer anyway.
enum class BodyPolicy { Always, OnlyStatus200 };

// Runs the exchange on `connections`, bounded by the call's deadline and
// cancel token: either stops it with a Timeout or Cancelled error.
ExchangeOutcome exchange(Connections& connections, HttpRequest request, BodyPolicy bodyPolicy = BodyPolicy::Always,
                         const CallOptions& options = {});

// "Get URL: cause": how a failure of the exchange with `request` reads.
std::string failureText(const HttpRequest& request, std::string_view cause);

}  // namespace tarnlink
