/*
 * Feeds JSON texts to the decoder and the scanner and compares what comes back with tables of
 * expected results. Rows for Response and RepoResponse go through expectDecodes, which decodes
 * into a fresh record, dumps that record as text, and checks both the dump and whether an error
 * was reported. Further tests cover the exact error messages, the strict grammar, the repair of
 * string contents, and the limits on nesting depth and on the records' memory. A value of the
 * wrong type can leave a partly filled record beside an error, while a syntax error leaves the
 * record as it was, and many rows turn on that difference.
 */
#include "tarnlink/json/json_decode.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/case_name.hpp"
#include "tarnlink/json/json_scanner.hpp"
#include "tarnlink/json/value_dump.hpp"

namespace {

using namespace std::string_view_literals;

// Dumps of records left empty apart from the parts a case fills.
constexpr std::string_view emptyResponse = "{0 {{     false false []  {0 0 0 0 0 0} 0}}}";
// The URL comes first, then the repotype and name lists in that order, then the error flag. An
// empty URL leaves only its separating space, hence the blank after the first brace.
constexpr std::string_view emptyRepoResponse = "{ {[] []} false}";
// U+FFFD written as its three UTF-8 bytes.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// One text to decode and what must come of it. The views own nothing; the rows build them from
// string literals, which live as long as the program, so a row made from a temporary std::string
// would dangle.
struct DecodeCase {
    const char* name;
    std::string_view json;
    // Values appear by position, without their keys. For Response the order is code, binary,
    // task_status, program, task_id, finished_at, task_complete, compilation_success,
    // new_messages, started_at, link_totals and time_taken. An empty text leaves only its
    // separating space, so the number of blanks matters: when task_id is the first text filled,
    // three blanks stand before it, for the empty binary, task_status and program.
    std::string_view dump;  // of the record after decoding
    // Can be true while the dump shows stored values, because a mismatched value may be skipped
    // and the rest still decoded.
    bool reportsError;
};

// gtest finds this function through the argument's type, so it has to stay in the same namespace
// as DecodeCase. Without it a failing row would be printed as the raw bytes of the struct instead
// of its name.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

// Record cannot be deduced from the argument, so each caller names it explicitly. It needs
// overloads of both decodeJson and dumpValue, or templates that accept it.
template <class Record>
void expectDecodes(const DecodeCase& c) {
    Record record;
    const auto error = tarnlink::decodeJson(c.json, record);
    // Checked whether or not an error came back, so a failed decode must also leave exactly the
    // expected members behind.
    EXPECT_EQ(tarnlink::dumpValue(record), c.dump) << c.json;
    // An empty optional means success. The fallback text keeps the failure message printable when
    // an error was expected and none came.
    EXPECT_EQ(error.has_value(), c.reportsError) << c.json << "\nerror: " << error.value_or("(none)");
    if (error) {
        // Errors can quote characters and numbers from the input, yet the message has to remain a
        // single line.
        EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    }
}

// ---- Response ------------------------------------------------------------

class DecodeResponse : public testing::TestWithParam<DecodeCase> {};

// Runs once for each row of the Members, Mismatches, SyntaxErrors and TextRepair suites, which
// differ only in their data.
TEST_P(DecodeResponse, FillsRecordAndReportsErrors) {
    expectDecodes<tarnlink::Response>(GetParam());
}

// These rows must decode without an error. Keys match regardless of case, and also through the two
// non-ASCII characters that fold onto s and k. A repeated key writes into what is already stored:
// in DuplicateArraysMergeByIndexThenTruncate the first list gives one message with severity a and
// col 1 and another with severity b; the second list puts m into element 0, which keeps a and 1,
// then cuts the list to one element. Null empties a list but leaves scalars and records unchanged,
// and a null element still takes up an index.
INSTANTIATE_TEST_SUITE_P(
    Members, DecodeResponse,
    testing::Values(
        DecodeCase{"EmptyObject", "{}", emptyResponse, false},
        DecodeCase{"WhitespaceAround", " \t\r\n{ } \n", emptyResponse, false},
        DecodeCase{"EveryMember",
                   R"({"code":200,"result":{"data":{"binary":"b.bin","task_status":"done","program":"blinky",
                   "task_id":"t1","finished_at":"f","task_complete":true,"compilation_success":true,
                   "new_messages":[{"severity":"info","message":"m","percent":33.3,"action":"a","type":"t",
                   "file":"main.cpp","text":"x","col":7,"line":"12"},{"severity":"warn"}],"started_at":"s",
                   "link_totals":{"code":1,"codeincdata":2,"rodata":3,"rwdata":4,"zidata":5,"debug":6},
                   "time_taken":1.5}}})",
                   "{200 {{b.bin done blinky t1 f true true [{info m 33.3 a t main.cpp x 7 12} "
                   "{warn  0     0 }] s {1 2 3 4 5 6} 1.5}}}",
                   false},
        DecodeCase{"UnknownKeysSkippedWithTheirValues",
                   R"({"extra":{"code":1,"a":[1,{"b":null},"s",1e999]},"code":5,"more":[true,-0.5e-999]})",
                   "{5 {{     false false []  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"CaseInsensitiveKeys", R"({"CODE":200,"Result":{"DATA":{"Task_Id":"t1","TASK_COMPLETE":true}}})",
                   "{200 {{   t1  true false []  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"KeyWithoutUnderscoreMatchesNothing", R"({"result":{"data":{"taskid":"t1"}}})", emptyResponse,
                   false},
        DecodeCase{"LongSAndKelvinSignFoldOntoAsciiKeys",
                   R"({"result":{"data":{"ta\u017Fk_id":"t1","lin\u212A_totals":{"debug":9}}}})",
                   "{0 {{   t1  false false []  {0 0 0 0 0 9} 0}}}", false},
        DecodeCase{"RawUtf8FoldingCharactersMatchToo",
                   "{\"result\":{\"data\":{\"TA\xC5\xBFK_ID\":\"t1\",\"LIN\xE2\x84\xAA_TOTALS\":{\"debug\":9}}}}",
                   "{0 {{   t1  false false []  {0 0 0 0 0 9} 0}}}", false},
        DecodeCase{"OtherNonAsciiLookalikesMatchNothing",
                   R"({"result":{"data":{"task_\u0131d":"t1","t\u00c1sk_id":"t2","\uff54ask_id":"t3"}}})",
                   emptyResponse, false},
        DecodeCase{"LaterDuplicateScalarWins", R"({"code":1,"CODE":2,"result":{"data":{"task_id":"a","task_id":"b"}}})",
                   "{2 {{   b  false false []  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"DuplicateObjectsMerge", R"({"result":{"data":{"task_id":"a"}},"result":{"data":{"program":"p"}}})",
                   "{0 {{  p a  false false []  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"DuplicateArraysMergeByIndexThenTruncate",
                   R"({"result":{"data":{"new_messages":[{"severity":"a","col":1},{"severity":"b"}],
                   "new_messages":[{"message":"m"}]}}})",
                   "{0 {{     false false [{a m 0     1 }]  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"DuplicateArrayGrowsTheList",
                   R"({"result":{"data":{"new_messages":[{"severity":"a"}],
                   "new_messages":[{"message":"m"},{"severity":"b"}]}}})",
                   "{0 {{     false false [{a m 0     0 } {b  0     0 }]  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"NullKeepsScalarsAndRecords",
                   R"({"code":3,"code":null,"result":{"data":{"task_id":"a","task_id":null,"percent":null,
                   "task_complete":true,"task_complete":null,"link_totals":{"debug":1},"link_totals":null}},
                   "result":null})",
                   "{3 {{   a  true false []  {0 0 0 0 0 1} 0}}}", false},
        DecodeCase{"NullEmptiesList", R"({"result":{"data":{"new_messages":[{"severity":"a"}],"new_messages":null}}})",
                   emptyResponse, false},
        DecodeCase{"NullElementIsEmptyElement", R"({"result":{"data":{"new_messages":[null,{"severity":"b"}]}}})",
                   "{0 {{     false false [{  0     0 } {b  0     0 }]  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"NullElementLeavesExistingElement",
                   R"({"result":{"data":{"new_messages":[{"severity":"a"}],"new_messages":[null]}}})",
                   "{0 {{     false false [{a  0     0 }]  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"PercentKeepsShortestForm", R"({"result":{"data":{"new_messages":[{"percent":33.3}]}}})",
                   "{0 {{     false false [{  33.3     0 }]  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"Int32Limits", R"({"result":{"data":{"link_totals":{"code":-2147483648,"debug":2147483647,
                   "rodata":-0}}}})",
                   "{0 {{     false false []  {-2147483648 0 0 0 0 2147483647} 0}}}", false},
        // Just above the midpoint between two floats; rounding via double
        // would land on the midpoint and then round down to 1.
        DecodeCase{"FloatRoundedOnceFromDecimal",
                   R"({"result":{"data":{"time_taken":1.00000005960464477539062500001}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} 1.0000001}}}", false},
        DecodeCase{"FloatLargestFinite", R"({"result":{"data":{"time_taken":3.4028235e38}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} 3.4028235e+38}}}", false},
        DecodeCase{"FloatUnderflowIsZero", R"({"result":{"data":{"time_taken":-1e-50}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} -0}}}", false},
        DecodeCase{"FloatHugeNegativeExponentIsZero", R"({"result":{"data":{"time_taken":12e-99999999999999999999}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"FloatSubnormal", R"({"result":{"data":{"time_taken":1e-45}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} 1e-45}}}", false},
        DecodeCase{"FloatWithZeroMantissaAndHugeExponent", R"({"result":{"data":{"time_taken":0.0e99999}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} 0}}}", false},
        DecodeCase{"TopLevelNull", "null", emptyResponse, false},
        DecodeCase{"EscapedKeyAndText", R"({"c\u006fde":4,"result":{"data":{"task_id":"a\"\\\/\b\f\n\r\tz"}}})",
                   "{4 {{   a\"\\/\b\f\n\r\tz  false false []  {0 0 0 0 0 0} 0}}}", false}),
    testsupport::CaseName{});

// Two outcomes are told apart here. A string, bool, array or object of the wrong type is skipped
// and decoding goes on, as is a number that a numeric field cannot hold. A number where a text,
// bool, list or record belongs ends decoding on the spot. In NumberForTextStopsDecoding, code 7
// and severity e are stored, then "line":12 stops the run, so col 3, the second message and the
// later code 8 never arrive. A list element that is skipped or stops decoding still leaves an
// empty element at its index.
INSTANTIATE_TEST_SUITE_P(
    Mismatches, DecodeResponse,
    testing::Values(
        DecodeCase{"StringForInt32IsSkipped", R"({"code":"200","result":{"data":{"task_id":"t1"}}})",
                   "{0 {{   t1  false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"FractionForInt32IsSkipped", R"({"code":200.0,"result":{"data":{"task_id":"t1"}}})",
                   "{0 {{   t1  false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"ExponentForInt32IsSkipped", R"({"code":2e2,"result":{"data":{"task_id":"t1"}}})",
                   "{0 {{   t1  false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"OutOfRangeInt32IsSkipped", R"({"code":3000000000,"result":{"data":{"task_id":"t1"}}})",
                   "{0 {{   t1  false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"JustAboveInt32IsSkipped", R"({"code":7,"code":2147483648,"result":{"data":{"task_id":"t1"}}})",
                   "{7 {{   t1  false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"JustBelowInt32IsSkipped", R"({"result":{"data":{"link_totals":{"code":-2147483649,"debug":1}}}})",
                   "{0 {{     false false []  {0 0 0 0 0 1} 0}}}", true},
        DecodeCase{"FractionForColIsSkipped", R"({"result":{"data":{"new_messages":[{"col":1.5,"line":"9"}]}}})",
                   "{0 {{     false false [{  0     0 9}]  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"FloatBeyondRangeIsSkipped", R"({"result":{"data":{"time_taken":1e400,"task_id":"t1"}},"code":1})",
                   "{1 {{   t1  false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"FloatRoundingPastMaxIsSkipped",
                   R"({"result":{"data":{"time_taken":2,"time_taken":-3.4028236e38}}})",
                   "{0 {{     false false []  {0 0 0 0 0 0} 2}}}", true},
        DecodeCase{"FloatJustAboveFloatRangeIsSkipped", R"({"result":{"data":{"time_taken":1e39}}})", emptyResponse,
                   true},
        DecodeCase{"StringForBoolIsSkipped", R"({"result":{"data":{"task_complete":"true","program":"p"}}})",
                   "{0 {{  p   false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"BoolForTextIsSkipped", R"({"result":{"data":{"task_id":true,"program":"p"}}})",
                   "{0 {{  p   false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"ArrayForRecordIsSkipped", R"({"result":{"data":{"link_totals":[1],"program":"p"}}})",
                   "{0 {{  p   false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"ObjectForListIsSkipped", R"({"result":{"data":{"new_messages":{"severity":"a"},"program":"p"}}})",
                   "{0 {{  p   false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"StringForRecordIsSkipped", R"({"result":"oops","code":200})",
                   "{200 {{     false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"SkippedElementKeepsItsIndex",
                   R"({"result":{"data":{"new_messages":[{"severity":"a"},"bad",{"severity":"c"}]}}})",
                   "{0 {{     false false [{a  0     0 } {  0     0 } {c  0     0 }]  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"NumberForTextStopsDecoding",
                   R"({"code":7,"result":{"data":{"new_messages":[{"severity":"e","line":12,"col":3},{"severity":"f"}],
                   "task_complete":true}},"code":8})",
                   "{7 {{     false false [{e  0     0 }]  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"NumberForBoolStopsDecoding",
                   R"({"result":{"data":{"program":"p","task_complete":1,"task_id":"t"}}})",
                   "{0 {{  p   false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"NumberForListStopsDecoding", R"({"result":{"data":{"new_messages":5,"task_id":"t"}}})",
                   emptyResponse, true},
        DecodeCase{"NumberForRecordStopsDecoding", R"({"code":1,"result":5,"code":2})",
                   "{1 {{     false false []  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"NumberAsListElementStopsDecoding",
                   R"({"result":{"data":{"new_messages":[{"severity":"a"},7,{"severity":"c"}],"program":"p"}}})",
                   "{0 {{     false false [{a  0     0 } {  0     0 }]  {0 0 0 0 0 0} 0}}}", true},
        DecodeCase{"TopLevelString", R"("code")", emptyResponse, true},
        DecodeCase{"TopLevelArray", R"([{"code":1}])", emptyResponse, true},
        DecodeCase{"TopLevelTrue", "true", emptyResponse, true},
        DecodeCase{"TopLevelNumber", "200", emptyResponse, true}),
    testsupport::CaseName{});

// Each expected dump is the empty one, even where good members come before the error.
// TruncatedAfterGoodMembers has a complete code 200 and task_id t1, yet neither may show up, so a
// decoder that stored members while still discovering the syntax would fail here.
INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, DecodeResponse,
    testing::Values(
        DecodeCase{"EmptyText", "", emptyResponse, true}, DecodeCase{"OnlyWhitespace", " \n", emptyResponse, true},
        DecodeCase{"HtmlPage", "<html><body>502 Bad Gateway</body></html>", emptyResponse, true},
        DecodeCase{"TrailingText", R"({"code":200} x)", emptyResponse, true},
        DecodeCase{"SecondValue", R"({"code":200}{})", emptyResponse, true},
        DecodeCase{"TruncatedAfterGoodMembers", R"({"code":200,"result":{"data":{"task_id":"t1")", emptyResponse, true},
        DecodeCase{"BadNumberLate", R"({"code":200,"result":{"data":{"time_taken":01}}})", emptyResponse, true}),
    testsupport::CaseName{});

// Bad bytes and unpaired surrogates become U+FFFD, one per byte or escape.
INSTANTIATE_TEST_SUITE_P(
    TextRepair, DecodeResponse,
    testing::Values(DecodeCase{"InvalidUtf8Bytes",
                               "{\"result\":{\"data\":{\"task_id\":\"a\xFF"
                               "b\xC3\"}}}",
                               "{0 {{   a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD  false false []  {0 0 0 0 0 0} 0}}}",
                               false},
                    DecodeCase{"LoneSurrogateEscapes", R"({"result":{"data":{"task_id":"\ud800x\udc00"}}})",
                               "{0 {{   \xEF\xBF\xBDx\xEF\xBF\xBD  false false []  {0 0 0 0 0 0} 0}}}", false},
                    DecodeCase{"InvalidUtf8InKeyStillMatchesNothing", "{\"task\xFF\":1,\"code\":2}",
                               "{2 {{     false false []  {0 0 0 0 0 0} 0}}}", false}),
    testsupport::CaseName{});

// ---- RepoResponse --------------------------------------------------------

class DecodeRepoResponse : public testing::TestWithParam<DecodeCase> {};

// The same checks as for Response, applied to a record whose lists hold plain texts instead of
// nested records.
TEST_P(DecodeRepoResponse, FillsRecordAndReportsErrors) {
    expectDecodes<tarnlink::RepoResponse>(GetParam());
}

// Lists of texts follow the rules of the message lists. [null,"b",true,"d"] dumps as "[ b  d]":
// null and the skipped true each leave an empty text, so b and d keep indexes 1 and 3. In
// ["x",5,"y"] the number stops decoding after an empty text has taken its place, which gives "[x
// ]", and the repotype list and error flag that follow are not read. The dump puts repotype before
// name whatever order the input uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRepoResponse,
    testing::Values(DecodeCase{"EmptyObject", "{}", emptyRepoResponse, false},
                    DecodeCase{"EveryMember",
                               R"({"created_repository_url":"https://x/r","errors":{"repotype":["a","b"],"name":["n"]},
                   "error":true})",
                               "{https://x/r {[a b] [n]} true}", false},
                    DecodeCase{"StringForListIsSkipped",
                               R"({"errors":{"repotype":"bad type","name":["n"]},"error":true})", "{ {[] [n]} true}",
                               true},
                    DecodeCase{"NumberAsTextElementStops",
                               R"({"errors":{"name":["x",5,"y"],"repotype":["r"]},"error":true})", "{ {[] [x ]} false}",
                               true},
                    DecodeCase{"NullEmptiesListsOnly",
                               R"({"error":true,"error":null,"errors":{"name":["n"],"name":null},"errors":null})",
                               "{ {[] []} true}", false},
                    DecodeCase{"NullAndSkippedTextElements", R"({"errors":{"name":[null,"b",true,"d"]}})",
                               "{ {[] [ b  d]} false}", true},
                    DecodeCase{"ShorterDuplicateListTruncates", R"({"errors":{"name":["a","b","c"],"name":["z"]}})",
                               "{ {[] [z]} false}", false},
                    DecodeCase{"StringForBoolIsSkipped", R"({"error":"yes","created_repository_url":"u"})",
                               "{u {[] []} false}", true},
                    DecodeCase{"TopLevelNumber", "-1", emptyRepoResponse, true},
                    DecodeCase{"TopLevelNull", " null ", emptyRepoResponse, false},
                    DecodeCase{"SyntaxError", R"({"error":true,})", emptyRepoResponse, true}),
    testsupport::CaseName{});

// ---- Error messages ------------------------------------------------------

struct MessageCase {
    std::string_view json;
    // Compared in full, so any change to the decoder's wording has to be repeated in these rows.
    std::string_view message;
};

class ResponseErrorMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ResponseErrorMessage, NamesTheProblem) {
    tarnlink::Response response;
    // The fallback makes a missing error fail as an ordinary text mismatch instead of reading an
    // empty optional.
    EXPECT_EQ(tarnlink::decodeJson(GetParam().json, response).value_or("(none)"), GetParam().message);
}

// The path in a message is the record's type name followed by the JSON keys, joined by dots. A
// list adds its key but no index, so a bad line in the first message reads new_messages.line. A
// number is quoted when its field is numeric but cannot hold it, as with 3000000000, and left out
// when the field is of another type. Offsets count bytes from zero: in [1 2] the character 2 is at
// offset 3. Input that ends too early is reported without an offset.
INSTANTIATE_TEST_SUITE_P(
    Messages, ResponseErrorMessage,
    testing::Values(
        MessageCase{R"({"code":"200"})", "json: cannot unmarshal string into field Response.code of type int32"},
        MessageCase{R"({"code":3000000000})",
                    "json: cannot unmarshal number 3000000000 into field Response.code of type int32"},
        MessageCase{R"({"result":{"data":{"new_messages":[{"line":12}]}}})",
                    "json: cannot unmarshal number into field Response.result.data.new_messages.line of type string"},
        MessageCase{R"({"result":{"data":{"new_messages":{}}}})",
                    "json: cannot unmarshal object into field Response.result.data.new_messages of type "
                    "[]NewMessages"},
        MessageCase{R"({"result":{"data":{"time_taken":1e400}}})",
                    "json: cannot unmarshal number 1e400 into field Response.result.data.time_taken of type float32"},
        MessageCase{R"("x")", "json: cannot unmarshal string into value of type Response"},
        // The first skipped value is the one reported...
        MessageCase{R"({"code":true,"result":[]})",
                    "json: cannot unmarshal bool into field Response.code of type int32"},
        // ...unless a later value stops decoding.
        MessageCase{R"({"code":true,"result":{"data":{"task_complete":0}}})",
                    "json: cannot unmarshal number into field Response.result.data.task_complete of type bool"},
        MessageCase{"", "unexpected end of JSON input"}, MessageCase{"{\"code\":", "unexpected end of JSON input"},
        MessageCase{"<html>", "invalid character '<' looking for beginning of value at offset 0"},
        MessageCase{"{} x", "invalid character 'x' after top-level value at offset 3"},
        MessageCase{"{\"code\" 1}", "invalid character '1' after object key at offset 8"},
        MessageCase{"[1 2]", "invalid character '2' after array element at offset 3"},
        MessageCase{"\"a\x01\"", "invalid character '\\x01' in string literal at offset 2"},
        MessageCase{"tru", "unexpected end of JSON input"},
        MessageCase{"nulL", "invalid character 'L' in literal null (expecting 'l') at offset 3"}));

// A plain TEST, so it is listed under ResponseErrorMessage itself, while the table rows above run
// under Messages/ResponseErrorMessage.
TEST(ResponseErrorMessage, QuotesOnlyTheStartOfAHugeNumber) {
    // The text is valid JSON; 5000 nines merely exceed int32, which is the case where the message
    // quotes the number.
    const std::string json = R"({"code":)" + std::string(5000, '9') + "}";
    tarnlink::Response response;
    const auto error = tarnlink::decodeJson(json, response);
    // ASSERT rather than EXPECT, because the next checks dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_LT(error->size(), 200u) << *error;
    // Some leading digits must survive, followed by dots that mark the cut.
    EXPECT_NE(error->find("999..."), std::string::npos) << *error;
}

// A syntax error must leave even a filled record untouched.
TEST(DecodeJson, SyntaxErrorStoresNothing) {
    tarnlink::Response response;
    // Values other than the defaults, so that both overwriting and clearing the record would be
    // noticed.
    response.Code = 42;
    response.Result.Data.TaskId = "kept";
    // The object is complete and valid by itself; only the word after it breaks the syntax. A
    // decoder that stored values before reaching the end of the text would leave 1 and "new"
    // behind.
    const auto error = tarnlink::decodeJson(R"({"code":1,"result":{"data":{"task_id":"new"}}} trailing)", response);
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(response.Code, 42);
    EXPECT_EQ(response.Result.Data.TaskId, "kept");
}

// ---- Scanner ---------------------------------------------------------------

struct GrammarCase {
    // A view with its own length, so a row can hold a NUL byte if its literal carries the sv
    // suffix.
    std::string_view text;
    bool accepted;
};

class JsonGrammar : public testing::TestWithParam<GrammarCase> {};

// Only the syntax is judged here, with no record involved; the test fails if a bad text is
// accepted just as it does if a good one is refused.
TEST_P(JsonGrammar, AcceptsExactlyStrictJson) {
    const auto error = tarnlink::checkJsonSyntax(GetParam().text);
    // checkJsonSyntax returns an empty optional for valid text, hence the negation.
    EXPECT_EQ(!error.has_value(), GetParam().accepted)
        << "text: " << GetParam().text << "\nerror: " << (error ? error->message : "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonGrammar,
    testing::Values(
        GrammarCase{"0", true}, GrammarCase{"-0", true}, GrammarCase{"-0.5e-3", true}, GrammarCase{"1E+2", true},
        GrammarCase{"12.50e07", true}, GrammarCase{"[]", true}, GrammarCase{"[ ]", true}, GrammarCase{"{ }", true},
        GrammarCase{"[[[]],{}]", true}, GrammarCase{R"({"a":{"b":[1,"x",null,true,false]}})", true},
        GrammarCase{R"("\u0000\uABCD\uabcd")", true}, GrammarCase{"\"\x7F\"", true}, GrammarCase{"01", false},
        GrammarCase{"1.", false}, GrammarCase{".5", false}, GrammarCase{"-", false}, GrammarCase{"+1", false},
        GrammarCase{"1e", false}, GrammarCase{"1e+", false}, GrammarCase{"-a", false}, GrammarCase{"0x10", false},
        GrammarCase{"NaN", false}, GrammarCase{"Infinity", false}, GrammarCase{"[1,]", false},
        GrammarCase{"[,1]", false}, GrammarCase{R"({"a":1,})", false}, GrammarCase{"{a:1}", false},
        GrammarCase{"{'a':1}", false}, GrammarCase{R"({"a" 1})", false}, GrammarCase{R"({"a":})", false},
        GrammarCase{R"({"a"})", false}, GrammarCase{"[1 2]", false}, GrammarCase{"[", false}, GrammarCase{"]", false},
        GrammarCase{"{", false}, GrammarCase{"[1}", false}, GrammarCase{"{\"a\":1]", false}, GrammarCase{"True", false},
        GrammarCase{"nul", false}, GrammarCase{"\"unterminated", false}, GrammarCase{"\"tab\there\"", false},
        GrammarCase{"\"line\nbreak\"", false}, GrammarCase{"\"nul\0byte\""sv, false}, GrammarCase{R"("\x41")", false},
        GrammarCase{R"("\u12G4")", false}, GrammarCase{R"("\u12")", false}, GrammarCase{R"("\U0041")", false},
        GrammarCase{R"("\ud800\u12G4")", false}, GrammarCase{"\"\\", false}, GrammarCase{"\f{}", false},
        GrammarCase{"\xEF\xBB\xBF{}", false}, GrammarCase{"{}\0"sv, false}, GrammarCase{"[1]]", false}));

struct StringCase {
    std::string_view literal;  // JSON string literal, quotes included
    std::string_view decoded;
};

class JsonStringDecoding : public testing::TestWithParam<StringCase> {};

// Ill-formed UTF-8 and lone surrogates are not syntax errors: the literal has to pass the grammar
// check first, and the repair shows only in the text that is read out.
TEST_P(JsonStringDecoding, KeepsValidUtf8AndRepairsTheRest) {
    const auto error = tarnlink::checkJsonSyntax(GetParam().literal);
    // The message operand is evaluated only when the assertion fails, and an error is then
    // present, so the dereference is valid.
    ASSERT_FALSE(error.has_value()) << error->message;
    // The reader starts on the same text that has just passed the syntax check, the order in which
    // this test uses the two.
    tarnlink::JsonReader reader(GetParam().literal);
    // Confirms the kind before readString is called, and ends the test if the next value is not a
    // string.
    ASSERT_EQ(reader.peek(), tarnlink::JsonKind::String);
    // Starts out filled so that a readString which appended to its argument, or left it alone,
    // would fail the comparison.
    std::string decoded = "previous content is replaced";
    reader.readString(decoded);
    EXPECT_EQ(decoded, GetParam().decoded);
}

// The expected texts spell each U+FFFD as replacement's bytes.
INSTANTIATE_TEST_SUITE_P(
    Strings, JsonStringDecoding,
    testing::Values(
        StringCase{"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        StringCase{"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
        StringCase{"\"a\xFF"
                   "b\"",
                   "a\xEF\xBF\xBD"
                   "b"},
        StringCase{"\"\x80\xBF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // stray continuations
        StringCase{"\"\xC0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL
        StringCase{"\"\xC1\xBF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong ASCII
        StringCase{"\"\xE0\x9F\xBF\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong 3-byte
        StringCase{"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // encoded surrogate
        StringCase{"\"\xF0\x8F\xBF\xBF\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong 4-byte
        StringCase{"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        StringCase{"\"\xF5\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        StringCase{"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // truncated at quote
        StringCase{"\"\xE2\x82"
                   "A\"",
                   "\xEF\xBF\xBD\xEF\xBF\xBD"
                   "A"},
        StringCase{"\"\xF0\x9F\x98\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        StringCase{R"("\u00e9\u20AC\u0041")",
                   "\xC3\xA9\xE2\x82\xAC"
                   "A"},
        StringCase{R"("\u0000")", "\0"sv}, StringCase{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        StringCase{R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"}, StringCase{R"("\ud83d")", replacement},
        StringCase{R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"}, StringCase{R"("\ud83dx")", "\xEF\xBF\xBDx"},
        StringCase{R"("\ud83d\u0041")",
                   "\xEF\xBF\xBD"
                   "A"},
        StringCase{R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        StringCase{R"("\ud83d\n")", "\xEF\xBF\xBD\n"}, StringCase{R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"}));

// Hostile nesting: refused past the depth limit, accepted below it, and in
// neither case a crash.
TEST(JsonNesting, TooDeepIsASyntaxError) {
    // Brackets are balanced, so the text is well formed and depth is the only ground for refusing
    // it. A scanner that recursed once per bracket could exhaust the stack on a million levels.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const auto error = tarnlink::checkJsonSyntax(deep);
    ASSERT_TRUE(error.has_value());
    // Ties the refusal to the depth limit instead of to some other syntax error.
    EXPECT_NE(error->message.find("depth"), std::string::npos);

    tarnlink::Response response;
    EXPECT_TRUE(tarnlink::decodeJson(R"({"x":)" + std::string(200'000, '{'), response).has_value());
}

// Builds a value that reaches exactly the permitted depth, then places it first under an unknown
// key and then under a known key of another type. Both times decoding must get past the whole
// value and carry on with the member behind it.
TEST(JsonNesting, DeepButAllowedValueIsSkippedAsUnknown) {
    const std::size_t depth = tarnlink::maxJsonDepth - 1;  // inside the top-level object
    std::string nested;
    // Even levels open an array and odd levels an object with one key; depth 3 would give
    // [{"k":[]}]. The innermost level must be an array, since [] is complete while {"k":} lacks a
    // value. Its index is depth - 1, so depth has to be odd and maxJsonDepth even.
    for (std::size_t i = 0; i < depth; ++i) {
        nested += i % 2 == 0 ? "[" : R"({"k":)";
    }
    // Closes the levels from the inside out. The condition compares i and then decrements it, so
    // the body sees depth - 1 down to 0 and the unsigned counter is never used after wrapping.
    for (std::size_t i = depth; i-- > 0;) {
        nested += i % 2 == 0 ? "]" : "}";
    }
    tarnlink::Response response;
    const auto error = tarnlink::decodeJson(R"({"unknown":)" + nested + R"(,"code":9})", response);
    // Reading *error is valid here because the streamed part runs only when the check fails, that
    // is, when an error exists.
    EXPECT_FALSE(error.has_value()) << *error;
    // Proves that reading resumed right behind the skipped value.
    EXPECT_EQ(response.Code, 9);

    // Now the deep array stands where an int32 belongs. That is a mismatch of the skipping kind,
    // so an error is reported, but the task_id after it must still be stored.
    const auto mismatch =
        tarnlink::decodeJson(R"({"code":)" + nested + R"(,"result":{"data":{"task_id":"t"}}})", response);
    EXPECT_TRUE(mismatch.has_value());
    EXPECT_EQ(response.Result.Data.TaskId, "t");
}

// The records' memory budget: list elements count at their full size, texts
// at their length; decoding stops once the next piece would not fit.
TEST(JsonBudget, ListElementsAndTextsCountAgainstIt) {
    // Taken from the type itself, so the budgets below keep their meaning when NewMessages gains
    // or loses members.
    const std::size_t element = sizeof(tarnlink::NewMessages);
    std::string empties;
    // An empty object costs two characters of input but a full record in memory, which is why the
    // budget is measured on the records and not on the text.
    for (int i = 0; i < 1000; ++i) empties += i == 0 ? "{}" : ",{}";
    struct Case {
        const char* what;
        std::string json;
        // In bytes. The message rows allow twice or half the elements needed, well away from the
        // exact boundary, while the text rows sit right on it: 100 bytes fit into 100 and 101 do
        // not. The last row has only three letters for a budget of 3, yet it goes over because the
        // list elements holding them count as well.
        std::size_t budget;
        bool overBudget;
    } cases[] = {
        {"1000 empty messages, room for 2000", R"({"result":{"data":{"new_messages":[)" + empties + "]}}}",
         2000 * element, false},
        {"1000 empty messages, room for 500", R"({"result":{"data":{"new_messages":[)" + empties + "]}}}",
         500 * element, true},
        {"a text of its budget's size", R"({"result":{"data":{"task_id":")" + std::string(100, 't') + "\"}}}", 100,
         false},
        {"a text one byte over", R"({"result":{"data":{"task_id":")" + std::string(101, 't') + "\"}}}", 100, true},
        {"texts in a repository answer's lists", R"({"errors":{"name":["a","b","c"]}})", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarnlink::Response response;
        tarnlink::RepoResponse repoResponse;
        // The record type follows from how the text begins, so a new row for RepoResponse must
        // start with the errors key; any other row is decoded as a Response.
        const bool isRepo = c.json.starts_with(R"({"errors")");
        const tarnlink::DecodeOutcome outcome = isRepo ? tarnlink::decodeJsonWithin(c.json, repoResponse, c.budget)
                                                       : tarnlink::decodeJsonWithin(c.json, response, c.budget);
        // Running out of budget has a flag of its own, which lets a caller tell it from the other
        // errors without parsing the message.
        EXPECT_EQ(outcome.overBudget, c.overBudget);
        if (c.overBudget) {
            EXPECT_EQ(outcome.error.value_or(""),
                      "json: the records exceed the " + std::to_string(c.budget) + " bytes limit");
        } else {
            EXPECT_EQ(outcome.error, std::nullopt);
        }
        // Capacity is checked instead of size, because a vector may allocate more elements than it
        // holds and it is the allocated memory that the budget has to bound.
        EXPECT_LE(response.Result.Data.NewMessages.capacity() * element, c.budget);
    }
}

// Places members on both sides of an oversized list, to show where decoding stops and that earlier
// values are not rolled back as they would be absent after a syntax error.
TEST(JsonBudget, StopsAtOnceAndLeavesWhatCameBefore) {
    tarnlink::Response response;
    std::string json = R"({"code":200,"result":{"data":{"task_id":"t1","new_messages":[)";
    // With 100,000 elements, a budget of 1,048,576 bytes leaves about 10 bytes for each, far less
    // than a message record with its several texts takes up.
    for (int i = 0; i < 100'000; ++i) json += i == 0 ? "{}" : ",{}";
    json += R"(],"task_complete":true}}})";
    // The text is valid JSON throughout, so the budget is the only thing that can stop it.
    const auto outcome = tarnlink::decodeJsonWithin(json, response, std::size_t{1} << 20);
    EXPECT_TRUE(outcome.overBudget);
    // A limit of 1 << 20 is written as 1 MiB, whereas the limits in the table test above are
    // written as plain byte counts.
    EXPECT_EQ(outcome.error.value_or(""), "json: the records exceed the 1 MiB limit");
    EXPECT_EQ(response.Code, 200);
    EXPECT_EQ(response.Result.Data.TaskId, "t1");
    EXPECT_FALSE(response.Result.Data.TaskComplete) << "nothing after the point where it stopped";
    // Growing the list must respect the budget too: the allocation made before the stop may not
    // exceed it, even for a moment's spare capacity still held at the end.
    EXPECT_LE(response.Result.Data.NewMessages.capacity() * sizeof(tarnlink::NewMessages), std::size_t{1} << 20);
    // The default budget, with the same answer, has room to spare.
    tarnlink::Response whole;
    EXPECT_EQ(tarnlink::decodeJson(json, whole), std::nullopt);
    // With all 100,000 messages present, the earlier stop is shown to come from the smaller budget
    // and not from the text.
    EXPECT_EQ(whole.Result.Data.NewMessages.size(), 100'000u);
}

}  // namespace
