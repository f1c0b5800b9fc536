/*
 * Checks JSON text for syntax errors and then lets a decoder pull values out of the checked text.
 * Both passes move a JsonCursor, whose scan methods step over one token, or record a message and
 * return false. The check scans with a null output, so it stores no text. JsonReader ignores the
 * scan results and does not test for the end of the text, so it must be given only text that
 * checkJsonSyntax has accepted. Its calls must also follow the structure of that text, the kind
 * from peek deciding which read comes next.
 */
#include "tarnlink/json/json_scanner.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

#include <optional>
#include <vector>

namespace tarnlink {

namespace {

using text::hexDigitValue;
using text::isAsciiDigit;

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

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
    // The unsigned value keeps bytes above 0x7F out of the printable range where char is signed. A
    // line feed is shown as '\x0A'.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
        return "'\\''";
    }
    if (byte >= 0x20 && byte < 0x7F) {
        return std::string{'\'', c, '\''};
    }
    std::string escaped = "'\\x";
    text::appendHex(escaped, byte, 2, text::HexLetters::Capital);
    return escaped + "'";
}

// Each continuation byte carries six bits, the lead byte the rest: U+20AC becomes E2 82 AC.
// Surrogates are not filtered here; scanUnicodeEscape replaces them before it calls.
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

// The code unit of a complete "\uXXXX" at `pos`, if there is one.
std::optional<char32_t> unicodeEscapeAt(std::string_view text, std::size_t pos) {
    // The subtraction is unsigned, so pos must not lie beyond the end of the text, or it would
    // wrap and the reads would run outside.
    if (text.size() - pos < 6 || text[pos] != '\\' || text[pos + 1] != 'u') {
        return std::nullopt;
    }
    char32_t unit = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

}  // namespace

// ---- Cursor: the scanning primitives -------------------------------------

bool JsonCursor::scanString(std::string* out) {
    // The caller has already seen the opening quote. Decoded text is appended to out, which may be
    // null when only the syntax matters; after a failure, out keeps what was decoded so far.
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
            // Control characters must be written as escapes. A raw line break inside a string ends
            // the scan here.
            return failAtCurrent("in string literal");
        } else {
            appendSourceCharacter(out);
        }
    }
    // Reached only at the end of the text, so the message is the one for unexpected end and the
    // context is not shown.
    return failAtCurrent("in string literal");
}

void JsonCursor::appendSourceCharacter(std::string* out) {
    if (static_cast<unsigned char>(text_[pos_]) < 0x80) {
        if (out != nullptr) {
            *out += text_[pos_];
        }
        ++pos_;
        return;
    }
    // A length of 0 is handled as malformed UTF-8: one U+FFFD is written for one byte and scanning
    // resumes at the next. Malformed input therefore never makes the syntax check fail.
    const std::size_t length = text::decodeUtf8(text_.substr(pos_)).length;
    if (out != nullptr) {
        *out += length == 0 ? replacementCharacter : text_.substr(pos_, length);
    }
    pos_ += length == 0 ? 1 : length;
}

// Starts at the backslash and on success ends just past the escape. On failure the cursor stays on
// the offending character, so that the message names it.
bool JsonCursor::scanEscape(std::string* out) {
    ++pos_;
    if (atEnd()) {
        return failAtCurrent("in string escape code");
    }
    char plain = 0;
    switch (text_[pos_]) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        // Returns directly because scanUnicodeEscape moves the cursor past the digits itself; the
        // step at the end would skip one character too many.
        case 'u': return scanUnicodeEscape(out);
        default: return failAtCurrent("in string escape code");
    }
    if (out != nullptr) {
        *out += plain;
    }
    ++pos_;
    return true;
}

// At the 'u' of "\uXXXX". A high surrogate pairs only with an immediately
// following low-surrogate escape; any other surrogate becomes U+FFFD and the
// escape after it is left to be decoded on its own.
bool JsonCursor::scanUnicodeEscape(std::string* out) {
    // Steps back to the backslash, since unicodeEscapeAt expects the whole escape.
    const std::size_t escapeStart = pos_ - 1;
    // Testing the digits one by one leaves the cursor on the first bad one for the message. Once
    // the loop has passed, the dereference below cannot meet an empty optional.
    for (pos_ = escapeStart + 2; pos_ < escapeStart + 6; ++pos_) {
        if (atEnd() || hexDigitValue(text_[pos_]) < 0) {
            return failAtCurrent("in \\u hexadecimal character escape");
        }
    }
    const char32_t unit = *unicodeEscapeAt(text_, escapeStart);
    std::string decoded;
    if (isHighSurrogate(unit)) {
        // Only looks ahead: the cursor moves past the second escape when the two really form a
        // pair.
        const auto next = unicodeEscapeAt(text_, pos_);
        if (next && isLowSurrogate(*next)) {
            appendUtf8(decoded, 0x10000 + ((unit - 0xD800) << 10) + (*next - 0xDC00));
            pos_ += 6;
        }
    }
    // Still empty means no pair was formed, since appendUtf8 writes at least one byte, even for
    // U+0000.
    if (decoded.empty()) {
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            decoded = replacementCharacter;
        } else {
            appendUtf8(decoded, unit);
        }
    }
    if (out != nullptr) {
        *out += decoded;
    }
    return true;
}

// Stops at the first character that cannot continue the number and leaves judging it to the
// caller. In "012" the scan succeeds after the 0, and the syntax check then rejects the '1'.
bool JsonCursor::scanNumber() {
    if (text_[pos_] == '-') {
        ++pos_;
    }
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
    return true;
}

// Demands at least one digit, which is what makes "-", "1." and "1e+" errors.
bool JsonCursor::scanDigits(std::string_view context) {
    if (atEnd() || !isAsciiDigit(text_[pos_])) {
        return failAtCurrent(context);
    }
    while (!atEnd() && isAsciiDigit(text_[pos_])) {
        ++pos_;
    }
    return true;
}

// For "nul!" the message reads: invalid character '!' in literal null (expecting 'l') at offset 3.
bool JsonCursor::scanLiteral(std::string_view word) {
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

// The cursor must not be at the end, as the first character is read untested. It alone decides the
// kind of scalar.
bool JsonCursor::scanScalar() {
    const char c = text_[pos_];
    if (c == '"') {
        return scanString(nullptr);
    }
    if (c == '-' || isAsciiDigit(c)) {
        return scanNumber();
    }
    if (c == 't') {
        return scanLiteral("true");
    }
    if (c == 'f') {
        return scanLiteral("false");
    }
    if (c == 'n') {
        return scanLiteral("null");
    }
    return failAtCurrent("looking for beginning of value");
}

void JsonCursor::skipWhitespace() {
    while (!atEnd() && isWhitespace(text_[pos_])) {
        ++pos_;
    }
}

// The end of the text is tested first because there is no character to quote there; that message
// carries neither context nor offset.
bool JsonCursor::failAtCurrent(std::string_view context) {
    if (atEnd()) {
        return failWith("unexpected end of JSON input");
    }
    std::string message = "invalid character ";
    message += quoteByte(text_[pos_]);
    message += ' ';
    message += context;
    message += " at offset ";
    message += std::to_string(pos_);
    return failWith(std::move(message));
}

// ---- The syntax check -------------------------------------------------------

namespace {

// Walks the whole text once, iteratively, with a stack of the open
// containers' closing brackets, so hostile nesting costs no call stack.
class SyntaxCheck {
public:
    explicit SyntaxCheck(std::string_view text) : cursor_(text) {}

    std::optional<JsonSyntaxError> run() {
        if (!scanValues()) {
            return JsonSyntaxError{cursor_.error()};
        }
        // Exactly one value is allowed, so only whitespace may follow it. Empty text has already
        // failed in scanValue.
        cursor_.skipWhitespace();
        if (!cursor_.atEnd()) {
            cursor_.failAtCurrent("after top-level value");
            return JsonSyntaxError{cursor_.error()};
        }
        return std::nullopt;
    }

private:
    // Alternates between two states: a value is due, or one has just ended inside the innermost
    // container. For "[1]", scanValue opens the array and a value stays due, scanValue reads the
    // 1, and continueContainer closes the array. With no value due and nothing open, the text's
    // value is complete.
    bool scanValues() {
        bool expectValue = true;
        while (expectValue || !open_.empty()) {
            const bool scanned = expectValue ? scanValue(expectValue) : continueContainer(expectValue);
            if (!scanned) {
                return false;
            }
        }
        return true;
    }

    // Scans a scalar, or opens a container (and closes it again when empty).
    bool scanValue(bool& expectValue) {
        cursor_.skipWhitespace();
        if (cursor_.atEnd()) {
            return cursor_.failAtCurrent("looking for beginning of value");
        }
        const char c = cursor_.current();
        if (c != '[' && c != '{') {
            expectValue = false;
            return cursor_.scanScalar();
        }
        // Tested before the push, so maxJsonDepth containers may be open at once and the next
        // opening bracket fails.
        if (open_.size() >= maxJsonDepth) {
            return fail("exceeded maximum nesting depth of " + std::to_string(maxJsonDepth) + " at offset " +
                        std::to_string(cursor_.position()));
        }
        cursor_.advance();
        // Storing the closing bracket lets later steps compare it directly, so "[1}" is rejected.
        open_.push_back(c == '[' ? ']' : '}');
        cursor_.skipWhitespace();
        // A container may close without a value only here, right after it opens. After a comma a
        // value is due, so "[1,]" fails.
        if (!cursor_.atEnd() && cursor_.current() == open_.back()) {
            cursor_.advance();
            open_.pop_back();
            expectValue = false;
            return true;
        }
        expectValue = true;
        // An array goes straight on to its first element, while an object needs a key and colon
        // before its value.
        return open_.back() == ']' || scanKey();
    }

    // After a value inside the innermost container: a comma, or its end.
    bool continueContainer(bool& expectValue) {
        // scanValues calls this only while a container is open, so open_.back() is valid.
        cursor_.skipWhitespace();
        if (!cursor_.atEnd() && cursor_.current() == ',') {
            cursor_.advance();
            expectValue = true;
            return open_.back() == ']' || scanKey();
        }
        if (!cursor_.atEnd() && cursor_.current() == open_.back()) {
            cursor_.advance();
            // expectValue stays false: the closed container now counts as a finished value of the
            // one around it.
            open_.pop_back();
            return true;
        }
        return cursor_.failAtCurrent(open_.back() == ']' ? "after array element" : "after object key:value pair");
    }

    // An object's key and the colon after it.
    bool scanKey() {
        // Also runs after a comma, so the '}' in {"a":1,} is rejected here for not being a quote.
        cursor_.skipWhitespace();
        if (cursor_.atEnd() || cursor_.current() != '"') {
            return cursor_.failAtCurrent("looking for beginning of object key string");
        }
        if (!cursor_.scanString(nullptr)) {
            return false;
        }
        cursor_.skipWhitespace();
        if (cursor_.atEnd() || cursor_.current() != ':') {
            return cursor_.failAtCurrent("after object key");
        }
        cursor_.advance();
        return true;
    }

    bool fail(std::string message) { return cursor_.failWith(std::move(message)); }

    JsonCursor cursor_;
    std::vector<char> open_;
};

}  // namespace

std::optional<JsonSyntaxError> checkJsonSyntax(std::string_view text) {
    return SyntaxCheck(text).run();
}

// ---- The reader of checked text -------------------------------------------

JsonKind JsonReader::peek() {
    // Moves only over whitespace, so peek can be repeated and the value is still there to be read.
    // In checked text, just '-' or a digit can reach the default case.
    cursor_.skipWhitespace();
    switch (cursor_.current()) {
        case 'n': return JsonKind::Null;
        case 't':
        case 'f': return JsonKind::Bool;
        case '"': return JsonKind::String;
        case '[': return JsonKind::Array;
        case '{': return JsonKind::Object;
        default: return JsonKind::Number;
    }
}

void JsonReader::readString(std::string& out) {
    // scanString appends, so text left from an earlier key or value must go first.
    out.clear();
    cursor_.skipWhitespace();
    cursor_.scanString(&out);
}

bool JsonReader::readBool() {
    cursor_.skipWhitespace();
    const bool truth = cursor_.current() == 't';
    // Scans the word only to move the cursor past it; the first letter has already settled the
    // result.
    cursor_.scanLiteral(truth ? "true" : "false");
    return truth;
}

// Returns the digits as written, for example "-1.50e2", and leaves conversion and range checks to
// the caller. The view points into the source text and is valid only as long as that is.
std::string_view JsonReader::readNumber() {
    cursor_.skipWhitespace();
    const std::size_t start = cursor_.position();
    cursor_.scanNumber();
    return cursor_.text().substr(start, cursor_.position() - start);
}

// On true the cursor stands before the member's value, which must be read or skipped before the
// next call. On false the closing brace has been consumed.
bool JsonReader::nextMember(std::string& key) {
    if (!nextItem('}')) {
        return false;
    }
    readString(key);
    cursor_.skipWhitespace();
    cursor_.advance();  // the colon
    return true;
}

bool JsonReader::nextElement() {
    return nextItem(']');
}

// Right after the opening bracket or after an item: the closing bracket
// ends the container; a comma, or nothing on the first item, leads on.
bool JsonReader::nextItem(char closing) {
    cursor_.skipWhitespace();
    if (cursor_.current() == closing) {
        cursor_.advance();
        return false;
    }
    // Commas are taken without asking whether one was due, because the syntax check has already
    // settled that.
    if (cursor_.current() == ',') {
        cursor_.advance();
    }
    return true;
}

// The bracket is skipped unseen, so peek must have reported an array or object.
void JsonReader::enterContainer() {
    cursor_.skipWhitespace();
    cursor_.advance();
}

void JsonReader::skipValue() {
    // Counts open brackets instead of recursing: {"a":[1]} goes to 1, 2, 1, 0 and ends. One
    // counter serves both kinds because checked text pairs them properly. A scalar leaves it at 0
    // and ends after one round.
    std::size_t depth = 0;
    do {
        cursor_.skipWhitespace();
        const char c = cursor_.current();
        if (c == '[' || c == '{') {
            ++depth;
            cursor_.advance();
        } else if (c == ']' || c == '}') {
            --depth;
            cursor_.advance();
        } else if (c == ',' || c == ':') {
            cursor_.advance();
        } else {
            // Strings are passed over whole, so brackets and commas inside them are not counted.
            cursor_.scanScalar();
        }
    } while (depth > 0);
}

std::string_view jsonKindName(JsonKind kind) {
    switch (kind) {
        case JsonKind::Null: return "null";
        case JsonKind::Bool: return "bool";
        case JsonKind::Number: return "number";
        case JsonKind::String: return "string";
        case JsonKind::Array: return "array";
        case JsonKind::Object: return "object";
    }
    return "value";
}

}  // namespace tarnlink
