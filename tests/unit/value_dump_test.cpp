#include "tarnlink/json/value_dump.hpp"

#include <fast_float/fast_float.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using tarnlink::formatFloat32;

struct FloatCase {
    float value;
    const char* expected;
};

class FormatFloat32 : public testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloat32, UsesShortestDigitsInGStyleLayout) {
    EXPECT_EQ(formatFloat32(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FormatFloat32,
                         testing::Values(FloatCase{0.0f, "0"}, FloatCase{-0.0f, "-0"}, FloatCase{1.0f, "1"},
                                         FloatCase{100.0f, "100"}, FloatCase{33.3f, "33.3"}, FloatCase{0.1f, "0.1"},
                                         FloatCase{-2.5f, "-2.5"}, FloatCase{100000.0f, "100000"},
                                         FloatCase{999999.0f, "999999"}, FloatCase{123456.5f, "123456.5"},
                                         FloatCase{1e6f, "1e+06"}, FloatCase{1234567.0f, "1.234567e+06"},
                                         FloatCase{-1234567.0f, "-1.234567e+06"},
                                         FloatCase{16777216.0f, "1.6777216e+07"}, FloatCase{1e10f, "1e+10"},
                                         FloatCase{0.0001f, "0.0001"}, FloatCase{0.00012345f, "0.00012345"},
                                         FloatCase{1e-5f, "1e-05"}, FloatCase{1.5e-7f, "1.5e-07"},
                                         FloatCase{std::numeric_limits<float>::max(), "3.4028235e+38"},
                                         FloatCase{std::numeric_limits<float>::denorm_min(), "1e-45"},
                                         FloatCase{std::numeric_limits<float>::min(), "1.1754944e-38"},
                                         FloatCase{std::numeric_limits<float>::infinity(), "+Inf"},
                                         FloatCase{-std::numeric_limits<float>::infinity(), "-Inf"},
                                         FloatCase{std::numeric_limits<float>::quiet_NaN(), "NaN"}));

// Every rendering must read back as the very same 32-bit value; walk bit
// patterns across the whole finite range, both signs.
TEST(FormatFloat32RoundTrip, ReadsBackAsTheSameFloat) {
    constexpr std::uint32_t step = 0x7F800000u / 20011u;
    for (std::uint32_t bits = 0; bits < 0x7F800000u; bits += step) {
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            const float value = std::bit_cast<float>(bits | sign);
            const std::string text = formatFloat32(value);
            float back = 1.0f;
            // fast_float, since libc++ before 20 has no from_chars for float.
            const auto [end, error] = fast_float::from_chars(text.data(), text.data() + text.size(), back);
            ASSERT_EQ(error, std::errc{}) << text;
            ASSERT_EQ(end, text.data() + text.size()) << text;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits | sign) << text;
        }
    }
}

TEST(DumpValue, EmptyRecordsShowEveryMemberInOrder) {
    EXPECT_EQ(tarnlink::dumpValue(tarnlink::Response{}), "{0 {{     false false []  {0 0 0 0 0 0} 0}}}");
    EXPECT_EQ(tarnlink::dumpValue(tarnlink::RepoResponse{}), "{ {[] []} false}");
    EXPECT_EQ(tarnlink::dumpValue(tarnlink::NewMessages{}), "{  0     0 }");
    EXPECT_EQ(tarnlink::dumpValue(tarnlink::LinkTotals{}), "{0 0 0 0 0 0}");
    EXPECT_EQ(tarnlink::dumpValue(tarnlink::Errors{}), "{[] []}");
}

// Every member holds a distinct value, so a member rendered out of order or
// twice shows up.
TEST(DumpValue, FilledResponseRendersMembersInDeclarationOrder) {
    tarnlink::Response response;
    response.Code = 200;
    tarnlink::Data& data = response.Result.Data;
    data.Binary = "blinky.bin";
    data.TaskStatus = "done";
    data.Program = "blinky";
    data.TaskId = "t-1";
    data.FinisheddAt = "end";
    data.TaskComplete = true;
    data.CompilationSuccess = false;
    data.NewMessages.push_back({"info", "msg", 33.3f, "act", "typ", "main.cpp", "txt", -7, "12"});
    data.NewMessages.push_back({});
    data.StartedAt = "start";
    data.LinkTotals = {1, 2, 3, 4, 5, -6};
    data.TimeTaken = 1e6f;

    EXPECT_EQ(tarnlink::dumpValue(response),
              "{200 {{blinky.bin done blinky t-1 end true false "
              "[{info msg 33.3 act typ main.cpp txt -7 12} {  0     0 }] "
              "start {1 2 3 4 5 -6} 1e+06}}}");
}

TEST(DumpValue, TextsAreShownAsTheirBytesWithoutQuoting) {
    tarnlink::RepoResponse response;
    response.CreatedRepositoryUrl = "https://example.test/r";
    response.Errors.Repotype = {"a b", ""};
    response.Errors.Name = {"caf\xC3\xA9"};
    response.Error = true;

    EXPECT_EQ(tarnlink::dumpValue(response), "{https://example.test/r {[a b ] [caf\xC3\xA9]} true}");
}

}  // namespace
