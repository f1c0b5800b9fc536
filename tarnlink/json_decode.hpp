// Decoding of the service's JSON answers into the response records.
//
// The whole text is syntax-checked first; on a syntax error nothing is stored.
// Keys fill members in text order (exact key first, then a case-insensitive
// match under simple case folding); unknown keys are skipped; null leaves a
// member unchanged but empties a list. A number where a text, truth value,
// list or record belongs stops decoding at once; any other mismatch skips the
// one value and is reported at the end. Returns the error message, if any.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarnlink/records.hpp"

namespace tarnlink {

std::optional<std::string> decodeJson(std::string_view text, Response& out);
std::optional<std::string> decodeJson(std::string_view text, RepoResponse& out);

}  // namespace tarnlink
