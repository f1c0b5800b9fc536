// Decoding of the service's JSON answers into the response records.
//
// The whole text is syntax-checked first; on a syntax error nothing is stored.
// Keys fill members in text order (exact key first, then a case-insensitive
// match under simple case folding); unknown keys are skipped; null leaves a
// member unchanged but empties a list. A number where a text, truth value,
// list or record belongs stops decoding at once; any other mismatch skips the
// one value and is reported at the end. Returns the error message, if any.
//
// The records of one answer may take only so much memory: every list
// element counts its whole record (so many tiny elements cost what they
// really cost), every text its bytes. Past that budget decoding stops.
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tarnlink/records.hpp"

namespace tarnlink {

// The memory budget of one answer's records. Real answers need a few
// kilobytes; 100,000 compiler messages need about 30 MiB.
inline constexpr std::size_t maxRecordBytes = std::size_t{128} << 20;

struct DecodeOutcome {
    std::optional<std::string> error;  // as decodeJson reports it
    bool overBudget = false;           // decoding stopped at the memory budget
};

DecodeOutcome decodeJsonWithin(std::string_view text, Response& out, std::size_t budgetBytes = maxRecordBytes);
DecodeOutcome decodeJsonWithin(std::string_view text, RepoResponse& out, std::size_t budgetBytes = maxRecordBytes);

// As decodeJsonWithin with the default budget; going over it is an error too.
std::optional<std::string> decodeJson(std::string_view text, Response& out);
std::optional<std::string> decodeJson(std::string_view text, RepoResponse& out);

}  // namespace tarnlink
