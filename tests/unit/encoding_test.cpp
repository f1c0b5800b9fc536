// Form encoding of field lists, and the Base64 of the authorisation header.
#include <gtest/gtest.h>

#include "tarnlink/operations/base64.hpp"
#include "tarnlink/operations/form.hpp"

namespace tarnlink {
namespace {

// Letters, digits and the four marks - _ . ~ pass through; other bytes become % and two capital
// hex digits. A space becomes +, so a literal + has to become %2B or the two could not be told
// apart afterwards. The row with a NUL byte states its length of 3, because a string built from
// the bare literal would end at that first byte.
TEST(FormEscape, EscapesEveryByteOutsideTheUnreservedSet) {
    struct Case {
        std::string value, encoded;
    } cases[] = {
        {"mbed-lpc1768", "mbed-lpc1768"},
        {"my prog/1", "my+prog%2F1"},
        {"a&b=c", "a%26b%3Dc"},
        {"50%", "50%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"   ", "+++"},
        {"-_.~", "-_.~"},
        {"AZaz09", "AZaz09"},
        {"+*!'()", "%2B%2A%21%27%28%29"},
        {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
        {"\r\n", "%0D%0A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(formEscape(c.value), c.encoded) << c.value;
}

// Values of a repeated name keep their order, so x=2 stays ahead of x=1. Names are sorted before
// escaping: \xC3 is above z (\x7A), while the escaped form starts with %, which would sort first.
TEST(FormFields, EncodesNamesInByteOrderAndValuesInInsertionOrder) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> added;
        std::string encoded;
    } cases[] = {
        {{}, ""},
        {{{"platform", "mbed-lpc1768"}, {"program", "mbed_blinky"}}, "platform=mbed-lpc1768&program=mbed_blinky"},
        {{{"program", "p"}, {"platform", "x"}}, "platform=x&program=p"},
        {{{"name", "n"}, {"description", "d"}, {"visibility", "v"}, {"repotype", "r"}},
         "description=d&name=n&repotype=r&visibility=v"},
        // Capitals sort before small letters; a prefix before longer names.
        {{{"ab", "1"}, {"a", "2"}, {"B", "3"}}, "B=3&a=2&ab=1"},
        {{{"x", "2"}, {"x", "1"}}, "x=2&x=1"},
        {{{"task_id", ""}}, "task_id="},
        {{{"a b", "c&d"}}, "a+b=c%26d"},
        // Non-ASCII names sort by their bytes, after every ASCII name.
        {{{"\xC3\xA9", "1"}, {"z", "2"}}, "z=2&%C3%A9=1"},
    };
    for (const auto& c : cases) {
        FormFields fields;
        for (const auto& [name, value] : c.added) fields.add(name, value);
        EXPECT_EQ(fields.encode(), c.encoded);
    }
}

// Names come out sorted here too. Dumping does not use the fields up: the later add extends the
// program list.
TEST(FormFields, DumpsAsAMapOfValueLists) {
    FormFields fields;
    fields.add("program", "mbed_blinky");
    fields.add("platform", "mbed-lpc1768");
    EXPECT_EQ(fields.dump(), "map[platform:[mbed-lpc1768] program:[mbed_blinky]]");
    fields.add("program", "second");
    EXPECT_EQ(fields.dump(), "map[platform:[mbed-lpc1768] program:[mbed_blinky second]]");
    EXPECT_EQ(FormFields().dump(), "map[]");
}

// One byte left over gives two characters and ==, two give three and =, so ":" becomes Og== and
// "ab" becomes YWI=.
TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::string bytes, encoded;
    } cases[] = {
        {"", ""},       {":", "Og=="},   {":secret", "OnNlY3JldA=="}, {"user:pass", "dXNlcjpwYXNz"},
        {"ab", "YWI="}, {"abc", "YWJj"}, {"\xFF\xFE\xFD", "//79"},    {"\xC3\xA9:\xC3\xA9", "w6k6w6k="},
    };
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.bytes), c.encoded) << c.bytes;
}

}  // namespace
}  // namespace tarnlink
