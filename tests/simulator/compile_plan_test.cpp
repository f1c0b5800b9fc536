// What a simulated compile produces: the rule for broken names, the
// messages, and the binary derived from program and platform.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "simulator/binary_image.hpp"
#include "simulator/compile_plan.hpp"

namespace tarnsim {
namespace {

// The last two fields reappear in the name of the binary: "blinky", "_", "LPC1768" and ".bin" make
// blinky_LPC1768.bin.
const Platform lpc1768{"mbed-lpc1768", "LPC1768", ".bin"};

struct NameCase {
    const char* name;
    bool broken;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenRule : public testing::TestWithParam<NameCase> {};

// Checks the rule both directly and through the plan, so the two cannot drift apart.
TEST_P(BrokenRule, MarksNamesHoldingTheWordInAnyCase) {
    EXPECT_EQ(marksBroken(GetParam().name), GetParam().broken) << GetParam().name;
    EXPECT_EQ(planCompile(GetParam().name, lpc1768).success, !GetParam().broken) << GetParam().name;
}

// The six letters must stand together: "broke" is too short and the hyphens split "b-r-o-k-e-n".
// An empty name counts as not broken.
INSTANTIATE_TEST_SUITE_P(Names, BrokenRule,
                         testing::Values(NameCase{"broken", true}, NameCase{"blinky_broken", true},
                                         NameCase{"Broken-Demo", true}, NameCase{"unBROKENable", true},
                                         NameCase{"blinky", false}, NameCase{"broke", false},
                                         NameCase{"b-r-o-k-e-n", false}, NameCase{"", false}));

TEST(CompilePlan, ASuccessHasWarningsProgressToFullAndABinary) {
    const auto plan = planCompile("blinky", lpc1768);
    int warnings = 0;
    // Starts below zero so that a first percentage of 0 still passes the strict comparison.
    double lastPercent = -1;
    for (const auto& message : plan.messages) {
        warnings += message.severity == "warning";
        EXPECT_NE(message.severity, "error");
        // Messages may come without a percentage; those that have one must rise strictly, so a
        // repeated value fails.
        if (message.percent) {
            EXPECT_GT(*message.percent, lastPercent);
            lastPercent = *message.percent;
        }
    }
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(lastPercent, 100);
    EXPECT_EQ(plan.binaryName, "blinky_LPC1768.bin");
    // The image is derived from "LPC1768", not from the longer "mbed-lpc1768".
    EXPECT_EQ(plan.binary, binaryImage("blinky", "LPC1768"));
}

TEST(CompilePlan, AFailureHasErrorsWithFileAndLineAndNoBinary) {
    const auto plan = planCompile("blinky_broken", lpc1768);
    int errors = 0;
    for (const auto& message : plan.messages) {
        if (message.severity != "error") continue;
        ++errors;
        EXPECT_FALSE(message.file.empty());
        // Needed beside the digit check, which an empty string would pass.
        EXPECT_FALSE(message.line.empty());
        EXPECT_EQ(message.line.find_first_not_of("0123456789"), std::string::npos) << message.line;
        EXPECT_FALSE(message.message.empty());
    }
    EXPECT_EQ(errors, 2);
    // A failed plan leaves both fields empty instead of naming a binary that does not exist.
    EXPECT_EQ(plan.binaryName, "");
    EXPECT_EQ(plan.binary, "");
}

// The last check skips 40 characters because the readable header of either pair is 27 long; it
// therefore compares derived bytes and not the names.
TEST(BinaryImage, IsDeterministicAndDiffersBetweenPairs) {
    EXPECT_EQ(binaryImage("blinky", "K64F"), binaryImage("blinky", "K64F"));
    std::set<std::string> images;
    for (const char* program : {"blinky", "blinkz", "a"}) {
        for (const char* target : {"K64F", "LPC1768"}) {
            const auto image = binaryImage(program, target);
            EXPECT_GE(image.size(), 2048u);
            EXPECT_LT(image.size(), 4096u);
            EXPECT_TRUE(image.starts_with("tarnsim binary of " + std::string(program) + " for " + target + "\n"));
            images.insert(image);
        }
    }
    // Three programs times two targets give six images, and the set would drop any duplicate.
    EXPECT_EQ(images.size(), 6u);
    // The separator keeps "ab"+"c" apart from "a"+"bc".
    EXPECT_NE(binaryImage("ab", "c").substr(40), binaryImage("a", "bc").substr(40));
}

}  // namespace
}  // namespace tarnsim
