/*
 * Parses a whole JSON text into a tree of JsonValue, or returns the first syntax error. scanJson
 * runs one Scanner, whose scanTree alternates between filling the pending slot and continuing the
 * innermost open container until neither is left. The token methods share the position pos_ and
 * move it past what they accept. On failure they store a message in error_ and return false, null
 * or Failed, which passes up unchanged and ends the scan. A Scanner serves a single run, since the
 * position is not reset and the message is moved out.
 */
#include "tarnlink/json_scanner.hpp"

#include <cstdio>
#include <optional>

namespace tarnlink {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Shows one input byte in a message: 'x' when printable ASCII, else '\xNN',
// so a message never carries raw control or non-UTF-8 bytes.
std::string quoteByte(char c) {
    // Where char is signed, a byte such as 0xE9 would otherwise reach the format as a negative int
    // and print with leading F digits. The longest result takes six characters and the terminator,
    // which fits the buffer.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
        return "'\\''";
    }
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string{'\'', c, '\''};
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "'\\x%02X'", byte);
    return escaped;
}

// U+20AC falls in the three-byte range and becomes E2 82 AC: the top four bits, then two groups of
// six. Surrogates are not checked here; scanUnicodeEscape replaces unpaired ones before calling.
void appendUtf8(std::string& out, char32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// Length of the valid, complete, shortest-form UTF-8 sequence (no surrogates,
// nothing above U+10FFFF) starting at `pos`, or 0 if the byte there starts none.
std::size_t validUtf8Length(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t continuations = 0;
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    // C0 and C1 could only begin overlong forms of ASCII, 80 to BF are continuation bytes, and F5
    // upwards would lie above U+10FFFF, so none of them matches a branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        secondMin = lead == 0xE0 ? 0xA0 : 0x80;  // overlong below U+0800
        secondMax = lead == 0xED ? 0x9F : 0xBF;  // surrogates D800-DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        secondMin = lead == 0xF0 ? 0x90 : 0x80;  // overlong below U+10000
        secondMax = lead == 0xF4 ? 0x8F : 0xBF;  // above U+10FFFF
    } else {
        return 0;
    }
    // The remaining size includes the lead byte, hence "<=": E2 82 at the end of the text leaves 2
    // bytes where 3 are needed. This test also keeps the loop below inside the text.
    if (text.size() - pos <= continuations) {
        return 0;
    }
    for (std::size_t i = 1; i <= continuations; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        // Only the second byte has a range narrowed by the lead. E0 80 80 fails here because 80 is
        // below A0.
        const unsigned char min = i == 1 ? secondMin : 0x80;
        const unsigned char max = i == 1 ? secondMax : 0xBF;
        if (byte < min || byte > max) {
            return 0;
        }
    }
    return continuations + 1;
}

std::optional<char32_t> hexDigitValue(char c) {
    if (isDigit(c)) {
        return static_cast<char32_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<char32_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<char32_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// The code unit of a complete "\uXXXX" at `pos`, if there is one.
std::optional<char32_t> unicodeEscapeAt(std::string_view text, std::size_t pos) {
    // The subtraction is unsigned, so `pos` must not exceed the text size or it would wrap to a
    // huge length. Testing the length first also keeps the index accesses in range.
    if (text.size() - pos < 6 || text[pos] != '\\' || text[pos + 1] != 'u') {
        return std::nullopt;
    }
    char32_t unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const auto digit = hexDigitValue(text[i]);
        if (!digit) {
            return std::nullopt;
        }
        // The digits "00e9" build up as 0, 0, 14 and then 14 * 16 + 9 = 233.
        unit = unit * 16 + *digit;
    }
    return unit;
}

// Parses iteratively, with an explicit stack of open containers, so hostile
// nesting costs heap (bounded by kMaxJsonDepth) rather than call stack.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::variant<JsonValue, JsonSyntaxError> run() {
        JsonValue root;
        if (!scanTree(root)) {
            return JsonSyntaxError{std::move(error_)};
        }
        skipWhitespace();
        // Only whitespace may follow the root value. "1 2" scans the 1 and then fails on the '2'
        // at offset 2.
        if (!atEnd()) {
            failAtCurrent("after top-level value");
            return JsonSyntaxError{std::move(error_)};
        }
        return root;
    }

private:
    // Opened means that the bracket is consumed and the kind set, but nothing inside has been
    // read; scanValue must then push the container.
    enum class Start { Complete, Opened, Failed };

    bool scanTree(JsonValue& root) {
        // These pointers lead into the element and member lists of the enclosing containers.
        // Adding an entry may move its siblings, but a container grows only while it is innermost,
        // when no open pointer leads into its own list. Adding to an outer container while an
        // inner one is open would break this.
        std::vector<JsonValue*> open;  // innermost last
        JsonValue* pending = &root;    // the slot whose value comes next, if any
        // For "[1]" the first pass opens the root and makes its first element pending, the second
        // scans the 1, and the third consumes the bracket and empties the stack. A scalar root
        // ends after one pass.
        do {
            const bool scanned = pending != nullptr ? scanValue(open, pending) : continueContainer(open, pending);
            if (!scanned) {
                return false;
            }
        } while (pending != nullptr || !open.empty());
        return true;
    }

    // Scans the value of `pending`. A scalar completes it; a bracket makes it
    // the innermost open container and `pending` its first slot, if any.
    bool scanValue(std::vector<JsonValue*>& open, JsonValue*& pending) {
        JsonValue& slot = *pending;
        // Cleared before scanning so that a finished scalar or an empty container sends the loop
        // to continueContainer, or ends it. The reference taken above still reaches the slot.
        pending = nullptr;
        skipWhitespace();
        const Start start = startValue(slot);
        if (start != Start::Opened) {
            return start == Start::Complete;
        }
        // Checked before the push, so the stack never holds more than kMaxJsonDepth containers.
        // startValue has already stepped past the bracket, which is why the offset reported is one
        // back.
        if (open.size() >= kMaxJsonDepth) {
            std::string message = "exceeded maximum nesting depth of ";
            message += std::to_string(kMaxJsonDepth);
            message += " at offset ";
            message += std::to_string(pos_ - 1);
            return fail(std::move(message));
        }
        open.push_back(&slot);
        // Has to come before nextSlot, which adds an entry and so demands a value. A closing
        // bracket is accepted here or after a complete value, but not after a comma: "[1,]" fails
        // when the new slot meets the ']'.
        if (closeIfEmpty(open)) {
            return true;
        }
        pending = nextSlot(slot);
        return pending != nullptr;
    }

    // Right after an opening bracket: consumes the closing one of an empty
    // container. Returns whether it did.
    bool closeIfEmpty(std::vector<JsonValue*>& open) {
        skipWhitespace();
        if (!atEnd() && text_[pos_] == closingBracket(*open.back())) {
            ++pos_;
            open.pop_back();
            return true;
        }
        return false;
    }

    // After a value inside the innermost container: a comma and the next
    // slot, or the closing bracket.
    bool continueContainer(std::vector<JsonValue*>& open, JsonValue*& pending) {
        JsonValue& container = *open.back();
        skipWhitespace();
        if (!atEnd() && text_[pos_] == ',') {
            ++pos_;
            pending = nextSlot(container);
            return pending != nullptr;
        }
        if (!atEnd() && text_[pos_] == closingBracket(container)) {
            ++pos_;
            open.pop_back();
            return true;
        }
        return failAtCurrent(container.kind == JsonValue::Kind::Array ? "after array element"
                                                                       : "after object key:value pair");
    }

    static char closingBracket(const JsonValue& container) {
        return container.kind == JsonValue::Kind::Array ? ']' : '}';
    }

    // Adds the next element or member to `container`; for an object also
    // scans its key and colon. Returns the slot for the value.
    JsonValue* nextSlot(JsonValue& container) {
        // The empty element is added before its value is scanned, and scanValue fills it in place.
        if (container.kind == JsonValue::Kind::Array) {
            return &container.elements.emplace_back();
        }
        skipWhitespace();
        if (atEnd() || text_[pos_] != '"') {
            failAtCurrent("looking for beginning of object key string");
            return nullptr;
        }
        std::string key;
        if (!scanString(key)) {
            return nullptr;
        }
        skipWhitespace();
        if (atEnd() || text_[pos_] != ':') {
            failAtCurrent("after object key");
            return nullptr;
        }
        ++pos_;
        // Members are appended without looking for an equal key, so {"a":1,"a":2} yields two
        // members in text order.
        return &container.members.emplace_back(JsonMember{std::move(key), {}}).value;
    }

    // Expects whitespace to have been skipped. A failed scan can leave the slot half filled, which
    // does no harm because run then returns the error instead of the tree.
    Start startValue(JsonValue& slot) {
        if (atEnd()) {
            failAtCurrent("looking for beginning of value");
            return Start::Failed;
        }
        const char c = text_[pos_];
        if (c == '[' || c == '{') {
            ++pos_;
            // Set before the contents are read, because closingBracket and nextSlot choose by it.
            slot.kind = c == '[' ? JsonValue::Kind::Array : JsonValue::Kind::Object;
            return Start::Opened;
        }
        bool scanned = false;
        if (c == '"') {
            slot.kind = JsonValue::Kind::String;
            scanned = scanString(slot.text);
        } else if (c == '-' || isDigit(c)) {
            scanned = scanNumber(slot);
        } else if (c == 't' || c == 'f') {
            slot.kind = JsonValue::Kind::Bool;
            slot.truth = c == 't';
            scanned = scanLiteral(slot.truth ? "true" : "false");
        } else if (c == 'n') {
            // Nothing is written to the slot for null, which keeps the kind it was created with.
            scanned = scanLiteral("null");
        } else {
            failAtCurrent("looking for beginning of value");
        }
        return scanned ? Start::Complete : Start::Failed;
    }

    bool scanLiteral(std::string_view word) {
        // "trux" stops at offset 3, naming the 'x' and the expected 'e'. What follows the word is
        // left to the caller, so "nullx" passes here and fails on the 'x' afterwards.
        for (char expected : word) {
            if (atEnd() || text_[pos_] != expected) {
                std::string context = "in literal ";
                context += word;
                context += " (expecting ";
                context += quoteByte(expected);
                context += ')';
                return failAtCurrent(context);
            }
            ++pos_;
        }
        return true;
    }

    bool scanNumber(JsonValue& slot) {
        const std::size_t start = pos_;
        // No end check is needed, since startValue has already seen a '-' or a digit here.
        if (text_[pos_] == '-') {
            ++pos_;
        }
        // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is then
        // refused by whoever expects a comma, a bracket or the end. A lone "-" fails in
        // scanDigits.
        if (!atEnd() && text_[pos_] == '0') {
            ++pos_;
        } else if (!scanDigits("in numeric literal")) {
            return false;
        }
        if (!atEnd() && text_[pos_] == '.') {
            ++pos_;
            if (!scanDigits("after decimal point in numeric literal")) {
                return false;
            }
        }
        if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                ++pos_;
            }
            if (!scanDigits("in exponent of numeric literal")) {
                return false;
            }
        }
        slot.kind = JsonValue::Kind::Number;
        slot.text = std::string(text_.substr(start, pos_ - start));
        return true;
    }

    // One or more digits.
    bool scanDigits(std::string_view context) {
        if (atEnd() || !isDigit(text_[pos_])) {
            return failAtCurrent(context);
        }
        while (!atEnd() && isDigit(text_[pos_])) {
            ++pos_;
        }
        return true;
    }

    // Scans the string starting at the opening quote into `out`, unescaped.
    bool scanString(std::string& out) {
        // Steps over the opening quote, which the caller has checked. Characters are appended to
        // `out` without clearing it, so callers pass a string that is still empty.
        ++pos_;
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                if (!scanEscape(out)) {
                    return false;
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                // Control bytes, raw line breaks included, must be written as escapes. The cast in
                // the condition keeps bytes from 0x80 up, negative where char is signed, from
                // landing here.
                return failAtCurrent("in string literal");
            } else {
                appendSourceCharacter(out);
            }
        }
        return failAtCurrent("in string literal");
    }

    // Copies one valid UTF-8 character, or turns one bad byte into U+FFFD.
    void appendSourceCharacter(std::string& out) {
        if (static_cast<unsigned char>(text_[pos_]) < 0x80) {
            out += text_[pos_++];
            return;
        }
        const std::size_t length = validUtf8Length(text_, pos_);
        if (length == 0) {
            // Stepping by one byte keeps a cut-off sequence from swallowing what follows: E2 82
            // before the closing quote gives two replacement characters, and the quote still ends
            // the string.
            out += kReplacementCharacter;
            ++pos_;
            return;
        }
        out += text_.substr(pos_, length);
        pos_ += length;
    }

    bool scanEscape(std::string& out) {
        ++pos_;
        if (atEnd()) {
            return failAtCurrent("in string escape code");
        }
        const char c = text_[pos_];
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            // Returns directly because scanUnicodeEscape moves the position past the whole escape
            // itself, whereas the plain escapes share the single step below.
            case 'u': return scanUnicodeEscape(out);
            default: return failAtCurrent("in string escape code");
        }
        out += plain;
        ++pos_;
        return true;
    }

    // At the 'u' of "\uXXXX". A high surrogate pairs only with an immediately
    // following low-surrogate escape; any other surrogate becomes U+FFFD and
    // the escape after it is left to be decoded on its own.
    bool scanUnicodeEscape(std::string& out) {
        const std::size_t escapeStart = pos_ - 1;
        // Has to precede the dereference below: once four hex digits are confirmed,
        // unicodeEscapeAt is sure to return a value. The check moves pos_, so the start of the
        // escape is remembered beforehand.
        if (!checkHexDigits(pos_ + 1)) {
            return false;
        }
        const char32_t unit = *unicodeEscapeAt(text_, escapeStart);
        pos_ = escapeStart + 6;
        if (isHighSurrogate(unit)) {
            // Only looks ahead. If the next escape is malformed, this one becomes U+FFFD and the
            // error is reported when scanString reaches the next one.
            const auto next = unicodeEscapeAt(text_, pos_);
            if (next && isLowSurrogate(*next)) {
                // Each half carries ten bits: D83D gives 3D, shifted to F400, and DE00 gives 200,
                // so 10000 + F400 + 200 is U+1F600.
                appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (*next - 0xDC00));
                pos_ += 6;
                return true;
            }
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out += kReplacementCharacter;
        } else {
            appendUtf8(out, unit);
        }
        return true;
    }

    // Reports the first of the four bytes from `from` that is not a hex digit.
    bool checkHexDigits(std::size_t from) {
        // Advances pos_ itself rather than a local index, so that failAtCurrent names the
        // offending byte or notices the end of the text.
        for (pos_ = from; pos_ < from + 4; ++pos_) {
            if (atEnd() || !hexDigitValue(text_[pos_])) {
                return failAtCurrent("in \\u hexadecimal character escape");
            }
        }
        return true;
    }

    void skipWhitespace() {
        while (!atEnd() && isWhitespace(text_[pos_])) {
            ++pos_;
        }
    }

    bool atEnd() const { return pos_ >= text_.size(); }

    // Names the byte at the current position, or the premature end.
    bool failAtCurrent(std::string_view context) {
        // At the end there is no byte to name, so both the context and the offset are dropped from
        // the message.
        if (atEnd()) {
            return fail("unexpected end of JSON input");
        }
        std::string message = "invalid character ";
        message += quoteByte(text_[pos_]);
        message += ' ';
        message += context;
        message += " at offset ";
        message += std::to_string(pos_);
        return fail(std::move(message));
    }

    // Returns false every time, so that a caller can record the error and leave in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // A view of the caller's text, which must outlive the scan. Keys, strings and numbers are
    // copied into the tree, so the finished result does not depend on it.
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace

std::variant<JsonValue, JsonSyntaxError> scanJson(std::string_view text) {
    return Scanner(text).run();
}

std::string_view jsonKindName(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "bool";
        case JsonValue::Kind::Number: return "number";
        case JsonValue::Kind::String: return "string";
        case JsonValue::Kind::Array: return "array";
        case JsonValue::Kind::Object: return "object";
    }
    // Reached only by a value outside the enumerators, for instance one made by a cast.
    return "value";
}

}  // namespace tarnlink
