// A strict JSON scanner: parses one whole JSON text into a small tree.
//
// The grammar is RFC 8259 with no extensions. Numbers are kept as their raw
// text so the consumer decides how to read them (and whether they fit).
// Strings arrive unescaped: invalid UTF-8 bytes and unpaired surrogate escapes
// become U+FFFD, one per bad byte or escape, instead of failing the text.
// Nesting deeper than kMaxJsonDepth is refused, since the text comes from the
// network and must not be able to exhaust the stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnlink {

inline constexpr std::size_t kMaxJsonDepth = 10000;

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool truth = false;               // Bool
    std::string text;                 // Number: raw text; String: unescaped bytes
    std::vector<JsonValue> elements;  // Array
    std::vector<JsonMember> members;  // Object, in text order, duplicates kept
};

struct JsonMember {
    std::string key;  // unescaped like any string
    JsonValue value;
};

struct JsonSyntaxError {
    std::string message;  // one line, quoting at most one offending character
};

// The tree of the whole text, or the first syntax error found in it.
std::variant<JsonValue, JsonSyntaxError> scanJson(std::string_view text);

// "string", "number", ... as error messages name the JSON kinds.
std::string_view jsonKindName(JsonValue::Kind kind);

}  // namespace tarnlink
