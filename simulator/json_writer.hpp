// A small JSON writer for the simulator's answers.
//
//     JsonWriter json;
//     json.beginObject().field("code", 200).key("result").beginObject()...endObject().endObject();
//     send(json.text());
//
// Strings are escaped so that any bytes give valid JSON: quotes, backslashes
// and control characters are escaped, and bytes that are not valid UTF-8
// become U+FFFD. The caller is responsible for the nesting; the writer only
// places the commas and colons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_string.hpp"

namespace tarnsim {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();

    // The key of the next member of the current object.
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view value);
    JsonWriter& integer(std::int64_t value);
    // Shortest text that reads back as the same double; null when not finite.
    JsonWriter& number(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // key(name) followed by the value.
    JsonWriter& field(std::string_view name, std::string_view value) { return key(name).string(value); }
    JsonWriter& field(std::string_view name, const char* value) { return key(name).string(value); }
    JsonWriter& field(std::string_view name, int value) { return key(name).integer(value); }
    JsonWriter& field(std::string_view name, std::int64_t value) { return key(name).integer(value); }
    JsonWriter& field(std::string_view name, double value) { return key(name).number(value); }
    JsonWriter& field(std::string_view name, bool value) { return key(name).boolean(value); }
    // An array of strings.
    JsonWriter& field(std::string_view name, const std::vector<std::string>& values);

    const std::string& text() const { return out_; }

private:
    // Writes the comma that separates this value (or key) from the previous one.
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    std::string out_;
    // Per open object or array: whether it holds an element already.
    std::vector<bool> hasElement_;
    bool afterKey_ = false;
};

// `value` as a JSON string literal, quotes included (text/json_string.hpp).
using text::jsonString;

}  // namespace tarnsim
