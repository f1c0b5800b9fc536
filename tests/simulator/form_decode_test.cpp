// Decoding of form-encoded request bodies and queries.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "simulator/form_decode.hpp"
#include "support/case_name.hpp"

namespace tarnsim {
namespace {

// Checks decodeForm against a table of texts, each run as a named test of its own, and firstValue
// against a small set of fields built by hand. The expected fields hold a list of values for each
// name, so a repeated name and the order of its values are compared too.
struct FormCase {
    const char* name;
    std::string text;
    // nullopt means that the whole text is refused: one bad escape, in a name or a value, yields
    // no fields at all.
    std::optional<FormFields> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.name;
}

class FormDecoding : public testing::TestWithParam<FormCase> {};

TEST_P(FormDecoding, GivesTheExpectedFields) {
    EXPECT_EQ(decodeForm(GetParam().text), GetParam().expected);
}

// The expected value of NulByte is built with an explicit length of 3, since a string made from
// the bare literal would end at the NUL and hold "x" alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormDecoding,
    testing::Values(FormCase{"Empty", "", FormFields{}},
                    FormCase{"TwoFields", "platform=mbed-lpc1768&program=mbed_blinky",
                             FormFields{{"platform", {"mbed-lpc1768"}}, {"program", {"mbed_blinky"}}}},
                    FormCase{"PlusAndEscapes", "name=my+prog%2F1&d=a%26b%3Dc&p=50%25",
                             FormFields{{"name", {"my prog/1"}}, {"d", {"a&b=c"}}, {"p", {"50%"}}}},
                    FormCase{"LowerCaseHex", "e=%c3%a9", FormFields{{"e", {"\xC3\xA9"}}}},
                    FormCase{"EscapedName", "a%20b=1", FormFields{{"a b", {"1"}}}},
                    FormCase{"EmptyValueAndNoEquals", "a=&b", FormFields{{"a", {""}}, {"b", {""}}}},
                    FormCase{"EqualsInValue", "q=x=y", FormFields{{"q", {"x=y"}}}},
                    FormCase{"RepeatedNameKeepsOrder", "a=2&a=1", FormFields{{"a", {"2", "1"}}}},
                    FormCase{"EmptyPairsSkipped", "&&a=1&", FormFields{{"a", {"1"}}}},
                    FormCase{"NulByte", "a=x%00y", FormFields{{"a", {std::string("x\0y", 3)}}}},
                    FormCase{"PercentAtEnd", "a=5%", std::nullopt},
                    FormCase{"PercentWithOneDigit", "a=%4", std::nullopt},
                    FormCase{"PercentWithNonHex", "a=%zz", std::nullopt},
                    FormCase{"BadEscapeInName", "%g1=x", std::nullopt}),
    testsupport::CaseName{});

TEST(FirstValue, IsTheFirstOrNothing) {
    // The empty value of "e" is there to keep a field sent empty apart from one not sent.
    const FormFields fields{{"a", {"2", "1"}}, {"e", {""}}};
    EXPECT_EQ(firstValue(fields, "a"), "2");
    EXPECT_EQ(firstValue(fields, "e"), "");
    EXPECT_EQ(firstValue(fields, "missing"), std::nullopt);
}

}  // namespace
}  // namespace tarnsim
