#include "tarnlink/json/json_decode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "fast_float/fast_float.h"
#include "tarnlink/json/json_scanner.hpp"
#include "tarnlink/json/record_fields.hpp"
#include "text/ascii.hpp"

namespace tarnlink {

namespace {

using Kind = JsonKind;

// "128 MiB", or "4096 bytes" for a budget that is not whole mebibytes.
std::string sizeText(std::size_t bytes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    if (bytes % mebibyte == 0) return std::to_string(bytes / mebibyte) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Collects the outcome of one decode: a mismatch that stops it at once, or
// the first of the mismatches that only skip a value. Also tracks the key
// path being decoded, for the messages, and the memory the records may still
// take.
class DecodeState {
public:
    DecodeState(std::string_view rootName, std::size_t budgetBytes)
        : rootName_(rootName), budget_(budgetBytes), budgetLeft_(budgetBytes) {}

    bool stopped() const { return stopError_.has_value() || overBudget_; }
    bool overBudget() const { return overBudget_; }

    std::size_t budgetLeft() const { return budgetLeft_; }
    // Counts `bytes` against the budget; past it, decoding stops.
    void charge(std::size_t bytes) {
        if (bytes > budgetLeft_) {
            overBudget_ = true;
            budgetLeft_ = 0;
        } else {
            budgetLeft_ -= bytes;
        }
    }

    void enter(std::string_view key) { path_.push_back(key); }
    void leave() { path_.pop_back(); }

    // "json: cannot unmarshal string into field Response.code of type int32"
    void reportMismatch(std::string_view found, std::string_view type, bool stops) {
        if (stops) {
            stopError_ = message(found, type);
        } else if (!firstSkipError_) {
            firstSkipError_ = message(found, type);
        }
    }

    std::optional<std::string> error() const {
        if (overBudget_) return "json: the records exceed the " + sizeText(budget_) + " limit";
        return stopError_ ? stopError_ : firstSkipError_;
    }

private:
    std::string message(std::string_view found, std::string_view type) const {
        std::string text = "json: cannot unmarshal ";
        text += found;
        text += " into ";
        if (path_.empty()) {
            text += "value";
        } else {
            text += "field ";
            text += rootName_;
            for (std::string_view key : path_) {
                text += '.';
                text += key;
            }
        }
        text += " of type ";
        text += type;
        return text;
    }

    std::string_view rootName_;
    std::vector<std::string_view> path_;
    std::optional<std::string> stopError_;
    std::optional<std::string> firstSkipError_;
    std::size_t budget_;
    std::size_t budgetLeft_;
    bool overBudget_ = false;
};

// ---- Number conversions ------------------------------------------------

// A number as a message shows it: whole when short, else its beginning.
std::string numberExcerpt(std::string_view number) {
    constexpr std::size_t maxShown = 24;
    std::string text = "number ";
    text += number.substr(0, maxShown);
    if (number.size() > maxShown) {
        text += "...";
    }
    return text;
}

// Only plain integers fit: "200.0" and "2e2" do not, whatever their value.
std::optional<std::int32_t> parseInt32(std::string_view number) {
    if (number.find_first_of(".eE") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc{} || end != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

// Rounds the decimal text once, straight to float (fast_float: correctly
// rounded, and the same with every C++ library; libc++ before 20 has no
// from_chars for float). A number that underflows becomes a signed zero;
// one that rounds beyond FLT_MAX becomes infinity and does not fit.
// fast_float stores that zero or infinity in every release, but from 4.0 on
// it also reports both as result_out_of_range, so the stored value decides.
std::optional<float> parseFloat32(std::string_view number) {
    float value = 0;
    const char* const last = number.data() + number.size();
    const auto [end, error] = fast_float::from_chars(number.data(), last, value);
    const bool underflow = error == std::errc::result_out_of_range && value == 0;
    if ((error != std::errc{} && !underflow) || end != last || std::isinf(value)) {
        return std::nullopt;
    }
    return value;
}

// ---- Record tables -------------------------------------------------------

template <class Value>
void decodeValue(DecodeState& state, JsonReader& reader, Value& target);

// One member's JSON key and the decoding into that member.
template <class Record>
struct DecodeField {
    std::string_view key;
    void (*decode)(DecodeState&, JsonReader&, Record&);
};

template <class Record, std::size_t Index>
void decodeField(DecodeState& state, JsonReader& reader, Record& record) {
    constexpr auto member = std::get<Index>(fieldsOf<Record>()).member;
    decodeValue(state, reader, record.*member);
}

template <class Record, std::size_t... Index>
constexpr auto makeDecodeTable(std::index_sequence<Index...>) {
    return std::array{DecodeField<Record>{std::get<Index>(fieldsOf<Record>()).key, &decodeField<Record, Index>}...};
}

// Each record's keys, each bound to its member, in declaration order: the
// description flattened into an array, so finding a key is one scan of it.
template <class Record>
inline constexpr auto decodeTable = makeDecodeTable<Record>(std::make_index_sequence<fieldCount<Record>>{});

// ---- Key matching --------------------------------------------------------

constexpr std::string_view kelvinSign = "\xE2\x84\xAA";  // U+212A, folds to 'k'
constexpr std::string_view longS = "\xC5\xBF";           // U+017F, folds to 's'

// Whether `key` equals the ASCII table key `known` under Unicode simple case
// folding. Only two non-ASCII characters fold onto ASCII letters.
bool foldEquals(std::string_view key, std::string_view known) {
    std::size_t at = 0;
    for (char expected : known) {
        const char lower = text::toAsciiLower(expected);
        if (at < key.size() && text::toAsciiLower(key[at]) == lower) {
            at += 1;
        } else if (lower == 'k' && key.substr(at).starts_with(kelvinSign)) {
            at += kelvinSign.size();
        } else if (lower == 's' && key.substr(at).starts_with(longS)) {
            at += longS.size();
        } else {
            return false;
        }
    }
    return at == key.size();
}

// The member a key belongs to: exact match first, then a folded one.
template <class Record>
const DecodeField<Record>* findField(std::string_view key) {
    const auto& fields = decodeTable<Record>;
    for (const DecodeField<Record>& candidate : fields) {
        if (candidate.key == key) {
            return &candidate;
        }
    }
    for (const DecodeField<Record>& candidate : fields) {
        if (foldEquals(key, candidate.key)) {
            return &candidate;
        }
    }
    return nullptr;
}

// ---- Decoding by type ----------------------------------------------------

template <class T>
struct IsList : std::false_type {};

template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class Value>
std::string typeName() {
    if constexpr (std::is_same_v<Value, std::string>) {
        return "string";
    } else if constexpr (std::is_same_v<Value, bool>) {
        return "bool";
    } else if constexpr (std::is_same_v<Value, std::int32_t>) {
        return "int32";
    } else if constexpr (std::is_same_v<Value, float>) {
        return "float32";
    } else if constexpr (IsList<Value>::value) {
        std::string name = "[]";
        return name += typeName<typename Value::value_type>();
    } else {
        return std::string(RecordFields<Value>::name);
    }
}

template <class Value>
constexpr Kind expectedKind() {
    if constexpr (std::is_same_v<Value, std::string>) {
        return Kind::String;
    } else if constexpr (std::is_same_v<Value, bool>) {
        return Kind::Bool;
    } else if constexpr (std::is_same_v<Value, std::int32_t> || std::is_same_v<Value, float>) {
        return Kind::Number;
    } else if constexpr (IsList<Value>::value) {
        return Kind::Array;
    } else {
        return Kind::Object;
    }
}

template <class Record>
void decodeRecord(DecodeState& state, JsonReader& reader, Record& record) {
    reader.enterContainer();
    std::string key;
    while (reader.nextMember(key)) {
        const DecodeField<Record>* target = findField<Record>(key);
        if (target == nullptr) {
            reader.skipValue();
            continue;
        }
        state.enter(target->key);
        target->decode(state, reader, record);
        state.leave();
        if (state.stopped()) {
            return;
        }
    }
}

// Makes room for more elements, charging the whole room to the budget (an
// element costs its full record however little text it holds); the room
// doubles while the budget allows. False when not even one more fits.
template <class Element>
bool growList(DecodeState& state, std::vector<Element>& list) {
    const std::size_t room = list.capacity();
    const std::size_t wanted = std::max<std::size_t>(room * 2, 8);
    const std::size_t next = std::min(wanted, room + state.budgetLeft() / sizeof(Element));
    if (next == room) {
        state.charge(sizeof(Element));  // does not fit: stops decoding
        return false;
    }
    state.charge((next - room) * sizeof(Element));
    list.reserve(next);
    return true;
}

// Decodes into the existing elements by index, appends empty ones as needed,
// then drops any beyond the array's length.
template <class Element>
void decodeList(DecodeState& state, JsonReader& reader, std::vector<Element>& list) {
    reader.enterContainer();
    std::size_t count = 0;
    while (reader.nextElement()) {
        if (count == list.size()) {
            if (list.size() == list.capacity() && !growList(state, list)) {
                return;
            }
            list.emplace_back();
        }
        decodeValue(state, reader, list[count]);
        ++count;
        if (state.stopped()) {
            return;
        }
    }
    list.resize(count);
}

template <class Value>
void decodeNumber(DecodeState& state, std::string_view number, Value& target) {
    std::optional<Value> converted;
    if constexpr (std::is_same_v<Value, float>) {
        converted = parseFloat32(number);
    } else {
        converted = parseInt32(number);
    }
    if (!converted) {
        state.reportMismatch(numberExcerpt(number), typeName<Value>(), false);
        return;
    }
    target = *converted;
}

// The rules for every member type at once: null keeps the value (or empties
// a list); a number where no number belongs stops decoding; any other kind
// mismatch skips the value.
template <class Value>
void decodeValue(DecodeState& state, JsonReader& reader, Value& target) {
    const Kind kind = reader.peek();
    if (kind == Kind::Null) {
        reader.skipValue();
        if constexpr (IsList<Value>::value) {
            target.clear();
        }
        return;
    }
    constexpr Kind expected = expectedKind<Value>();
    if (kind != expected) {
        const bool stops = kind == Kind::Number;
        state.reportMismatch(jsonKindName(kind), typeName<Value>(), stops);
        if (!stops) {
            reader.skipValue();
        }
        return;
    }
    if constexpr (expected == Kind::String) {
        reader.readString(target);
        state.charge(target.size());
    } else if constexpr (expected == Kind::Bool) {
        target = reader.readBool();
    } else if constexpr (expected == Kind::Number) {
        decodeNumber(state, reader.readNumber(), target);
    } else if constexpr (expected == Kind::Array) {
        decodeList(state, reader, target);
    } else {
        decodeRecord(state, reader, target);
    }
}

template <class Record>
DecodeOutcome decodeDocument(std::string_view text, Record& out, std::size_t budgetBytes) {
    // The whole text is checked first, so a syntax error stores nothing.
    if (auto syntaxError = checkJsonSyntax(text)) {
        return {std::move(syntaxError->message), false};
    }
    DecodeState state(RecordFields<Record>::name, budgetBytes);
    JsonReader reader(text);
    decodeValue(state, reader, out);
    return {state.error(), state.overBudget()};
}

}  // namespace

DecodeOutcome decodeJsonWithin(std::string_view text, Response& out, std::size_t budgetBytes) {
    return decodeDocument(text, out, budgetBytes);
}

DecodeOutcome decodeJsonWithin(std::string_view text, RepoResponse& out, std::size_t budgetBytes) {
    return decodeDocument(text, out, budgetBytes);
}

std::optional<std::string> decodeJson(std::string_view text, Response& out) {
    return decodeJsonWithin(text, out).error;
}

std::optional<std::string> decodeJson(std::string_view text, RepoResponse& out) {
    return decodeJsonWithin(text, out).error;
}

}  // namespace tarnlink
