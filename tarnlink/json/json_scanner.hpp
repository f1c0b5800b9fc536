// A strict JSON scanner in two parts: a syntax check of a whole text, and a
// reader that walks a checked text value by value without building a tree,
// so decoding an answer costs little more memory than the answer itself.
//
// The grammar is RFC 8259 with no extensions. Numbers are handed over as
// their raw text so the consumer decides how to read them (and whether they
// fit). Strings arrive unescaped: invalid UTF-8 bytes and unpaired surrogate
// escapes become U+FFFD, one per bad byte or escape, instead of failing the
// text. Nesting deeper than maxJsonDepth is refused, since the text comes
// from the network.
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlink {

inline constexpr std::size_t maxJsonDepth = 10000;

enum class JsonKind { Null, Bool, Number, String, Array, Object };

struct JsonSyntaxError {
    std::string message;  // one line, quoting at most one offending character
};

// The first syntax error of the whole text, if any.
std::optional<JsonSyntaxError> checkJsonSyntax(std::string_view text);

// "string", "number", ... as error messages name the JSON kinds.
std::string_view jsonKindName(JsonKind kind);

// Scanning primitives over one text, shared by the check and the reader.
class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ >= text_.size(); }
    char current() const { return atEnd() ? '\0' : text_[pos_]; }
    void advance() { ++pos_; }
    void skipWhitespace();

    // Each scans one token at the current position; false (with error())
    // when the text is not well-formed there.
    bool scanString(std::string* out);  // out may be null: check only
    bool scanNumber();
    bool scanLiteral(std::string_view word);
    bool scanScalar();  // a string, number, true, false or null

    bool failAtCurrent(std::string_view context);
    bool failWith(std::string message) {
        error_ = std::move(message);
        return false;
    }
    const std::string& error() const { return error_; }

private:
    bool scanDigits(std::string_view context);
    bool scanEscape(std::string* out);
    bool scanUnicodeEscape(std::string* out);
    void appendSourceCharacter(std::string* out);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Walks a text that checkJsonSyntax accepted. Objects: enterContainer(), then
// while (nextMember(key)) read or skip the member's value; arrays likewise
// with nextElement().
class JsonReader {
public:
    explicit JsonReader(std::string_view checkedText) : cursor_(checkedText) {}

    JsonKind peek();
    void readString(std::string& out);
    bool readBool();
    std::string_view readNumber();
    void enterContainer();
    bool nextMember(std::string& key);
    bool nextElement();
    void skipValue();

private:
    bool nextItem(char closing);

    JsonCursor cursor_;
};

}  // namespace tarnlink
