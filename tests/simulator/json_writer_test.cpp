// The simulator's JSON writer: string escaping for any bytes, and the
// commas and colons of nested values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "simulator/json_writer.hpp"
#include "support/case_name.hpp"
#include "tarnlink/json/json_decode.hpp"

namespace tarnsim {
namespace {

// Compares the writer's output with exact text: single strings through jsonString in a table, then
// whole values built by chained JsonWriter calls. The last test hands the writer's text to
// tarnlink's own decoder, so that the simulator and the client are also checked against each other
// and not only against literals kept here.
struct EscapeCase {
    const char* name;
    std::string input;
    // The whole literal, with its surrounding quotes.
    std::string literal;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const EscapeCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonStringEscaping : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringEscaping, GivesTheExpectedLiteral) {
    EXPECT_EQ(jsonString(GetParam().input), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringEscaping,
    testing::Values(EscapeCase{"Empty", "", R"("")"},
                    EscapeCase{"Plain", "mbed_blinky 1.0/x", R"("mbed_blinky 1.0/x")"},
                    EscapeCase{"QuoteAndBackslash", R"(say "a\b")", R"("say \"a\\b\"")"},
                    EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                    EscapeCase{"OtherControls", std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
                    EscapeCase{"Utf8KeptAsIs", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7",
                               "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7\""},
                    EscapeCase{"LoneContinuationByte", "a\x80z", R"("a\ufffdz")"},
                    EscapeCase{"InvalidLeadByte", "\xFF\xFE", R"("\ufffd\ufffd")"},
                    EscapeCase{"TruncatedSequence", "\xE2\x82", R"("\ufffd\ufffd")"},
                    EscapeCase{"OverlongSlash", "\xC0\xAF", R"("\ufffd\ufffd")"},
                    EscapeCase{"OverlongThreeBytes", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
                    EscapeCase{"Surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
                    EscapeCase{"BeyondUnicode", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
                    EscapeCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""}),
    testsupport::CaseName{});

TEST(JsonWriter, PlacesCommasAndColonsInNestedValues) {
    JsonWriter json;
    // The empty object and array inside the list check that closing a nested value restores the
    // state of the outer one: a comma is due after "{}" although nothing was written inside it.
    json.beginObject()
        .field("a", 1)
        .key("list")
        .beginArray()
        .beginObject()
        .endObject()
        .beginArray()
        .endArray()
        .string("x")
        .null()
        .endArray()
        .field("names", std::vector<std::string>{"p", "q"})
        .field("empty", std::vector<std::string>{})
        .key("inner")
        .beginObject()
        .field("t", true)
        .field("f", false)
        .endObject()
        .endObject();
    EXPECT_EQ(json.text(),
              R"({"a":1,"list":[{},[],"x",null],"names":["p","q"],"empty":[],"inner":{"t":true,"f":false}})");
}

TEST(JsonWriter, WritesNumbersExactly) {
    JsonWriter json;
    // The smallest 64-bit integer has no positive counterpart in its type, so code that negates
    // before writing digits would fail on it. Whole doubles are written without a fraction, as
    // 100, and JSON has no form for NaN or infinity, so both become null.
    json.beginArray()
        .integer(std::numeric_limits<std::int64_t>::min())
        .integer(0)
        .number(2.5)
        .number(100)
        .number(0.1)
        .number(1e21)
        .number(std::nan(""))
        .number(std::numeric_limits<double>::infinity())
        .endArray();
    EXPECT_EQ(json.text(), "[-9223372036854775808,0,2.5,100,0.1,1e+21,null,null]");
}

TEST(JsonWriter, KeysAreEscapedLikeValues) {
    JsonWriter json;
    json.beginObject().field("we\"ird\n", "v").endObject();
    EXPECT_EQ(json.text(), R"({"we\"ird\n":"v"})");
}

TEST(JsonWriter, ItsTextDecodesToTheSameValuesInTheClient) {
    // One each of what a string can get wrong: a quote, a backslash, a control character and a
    // character of two bytes.
    const std::string awkward = "a\"b\\c\x01\xC3\xA9";
    JsonWriter json;
    json.beginObject()
        .field("code", 200)
        .key("result")
        .beginObject()
        .key("data")
        .beginObject()
        .field("program", awkward)
        .field("task_complete", true)
        .field("time_taken", 1.25)
        .endObject()
        .endObject()
        .endObject();
    tarnlink::Response decoded;
    // nullopt is the decoder's success: it returns a value only for an error.
    EXPECT_EQ(tarnlink::decodeJson(json.text(), decoded), std::nullopt);
    EXPECT_EQ(decoded.Code, 200);
    EXPECT_EQ(decoded.Result.Data.Program, awkward);
    EXPECT_TRUE(decoded.Result.Data.TaskComplete);
    // 1.25 is exact in binary, so equality holds after the passage from double through text to
    // float.
    EXPECT_EQ(decoded.Result.Data.TimeTaken, 1.25f);
}

}  // namespace
}  // namespace tarnsim
