/*
 * Appends JSON text to one string. Values and keys first pass through beforeValue(), which places
 * commas using a stack with one flag per open container; key() sets afterKey_ so that its value
 * gets none.
 */
#include "simulator/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace tarnsim {

void JsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasElement_.empty()) {
        // For [1,2 the first value finds false and sets it; the second finds true and writes the
        // comma.
        if (hasElement_.back()) out_ += ',';
        hasElement_.back() = true;
    }
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out_ += bracket;
    hasElement_.push_back(false);
}

void JsonWriter::close(char bracket) {
    // Uncovers the parent's flag, already set when this container was opened, so a following
    // sibling gets its comma.
    if (!hasElement_.empty()) hasElement_.pop_back();
    out_ += bracket;
}

JsonWriter& JsonWriter::beginObject() {
    open('{');
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    open('[');
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonString(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
    beforeValue();
    out_ += jsonString(value);
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t value) {
    beforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::number(double value) {
    // Decided before beforeValue(), which null() calls itself; a second call could add a stray
    // comma.
    if (!std::isfinite(value)) return null();
    beforeValue();
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::field(std::string_view name, const std::vector<std::string>& values) {
    key(name).beginArray();
    for (const auto& value : values) string(value);
    return endArray();
}

}  // namespace tarnsim
