// Decodes arbitrary bytes into both answer records and dumps them.
//
// Properties: no crash, leak or undefined behaviour; every error message is
// one line; a text the scanner rejects gives that syntax error and leaves the
// record exactly as empty as a fresh one; a well-formed text never gives the
// kind of error other than a type mismatch; with a small memory budget, a
// list's room stays within it, and a decoding that stays within it is the
// same as without it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/json/json_scanner.hpp"
#include "tarnlink/json/value_dump.hpp"
#include "tarnlink/records.hpp"

namespace {

using tarnfuzz::check;

template <class Record>
void checkDecode(std::string_view text, const tarnlink::JsonSyntaxError* syntaxError) {
    Record record;
    const auto error = tarnlink::decodeJson(text, record);
    const std::string dump = tarnlink::dumpValue(record);
    if (error) {
        check(error->find('\n') == std::string::npos, "error message is one line", *error);
    }
    if (syntaxError != nullptr) {
        check(error == syntaxError->message, "a syntax error is reported as the scanner found it",
              error.value_or("(no error)"));
        check(dump == tarnlink::dumpValue(Record{}), "a syntax error leaves the record empty", dump);
    } else if (error) {
        check(error->starts_with("json: cannot unmarshal "), "a well-formed text fails only on a mismatch", *error);
    }
}

// A budget that a few list elements already pass.
void checkBudget(std::string_view text) {
    constexpr std::size_t budget = 4096;
    tarnlink::Response bounded;
    tarnlink::Response unbounded;
    const tarnlink::DecodeOutcome within = tarnlink::decodeJsonWithin(text, bounded, budget);
    const tarnlink::DecodeOutcome without = tarnlink::decodeJsonWithin(text, unbounded);
    const auto& list = bounded.Result.Data.NewMessages;
    check(list.capacity() * sizeof(tarnlink::NewMessages) <= budget, "a list's room stays within the budget");
    if (within.overBudget) {
        check(within.error.has_value(), "going over the budget is an error");
    } else {
        check(within.error == without.error, "within the budget, the error is as without it",
              within.error.value_or("(no error)"));
        check(tarnlink::dumpValue(bounded) == tarnlink::dumpValue(unbounded),
              "within the budget, the record is as without it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto checked = tarnlink::checkJsonSyntax(text);
    const tarnlink::JsonSyntaxError* syntaxError = checked ? &*checked : nullptr;
    if (syntaxError != nullptr) {
        check(syntaxError->message.find('\n') == std::string::npos, "syntax error message is one line",
              syntaxError->message);
    }
    checkDecode<tarnlink::Response>(text, syntaxError);
    checkDecode<tarnlink::RepoResponse>(text, syntaxError);
    checkBudget(text);
    return 0;
}
