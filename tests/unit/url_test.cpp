// Redirect references resolved against the request's address.
#include <gtest/gtest.h>

#include "tarnlink/exchange/url.hpp"

namespace tarnlink {
namespace {

TEST(ResolveReference, KeepsAnOrdinaryReference) {
    const auto [resolved, error] = resolveReference("https://h.example/api/v2/repo/", "../tasks/x?y=1");
    EXPECT_FALSE(error);
    EXPECT_EQ(resolved, "https://h.example/api/v2/tasks/x?y=1");
}

TEST(ResolveReference, RefusesAControlCharacterThatDecodingBringsIn) {
    for (const char* reference : {"http:/%7fexample/x", "//%7fexample/x"}) {
        const auto [resolved, error] = resolveReference("http://b.example/", reference);
        ASSERT_TRUE(error) << reference << " gave " << resolved;
        EXPECT_EQ(resolved, "") << reference;
    }
}

}  // namespace
}  // namespace tarnlink
