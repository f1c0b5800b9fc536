// The reader of an answer's head: folded header lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnlink/response_head.hpp"

namespace tarnlink {
namespace {

struct FoldCase {
    const char* name;
    std::vector<std::string> lines;
    std::string contentLength;
    std::int64_t length;
};

TEST(ResponseHeadReader, AFoldedValueHasNoSpaceAtEitherEnd) {
    const FoldCase cases[] = {
        {"fold after an empty value", {"HTTP/1.1 200 OK\r\n", "Content-Length:\r\n", " 1\r\n", "\r\n"}, "1", 1},
        {"empty fold", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", " \t\r\n", "\r\n"}, "12", 12},
        {"two folds", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1\r\n", "\t2\r\n", " 3\r\n", "\r\n"}, "1 2 3", -1},
    };
    for (const auto& c : cases) {
        ResponseHeadReader reader;
        for (const auto& line : c.lines) reader.readLine(line);
        ASSERT_TRUE(reader.complete()) << c.name;
        const auto response = reader.takeResponse();
        EXPECT_EQ(response->Header.at("Content-Length"), std::vector<std::string>{c.contentLength}) << c.name;
        EXPECT_EQ(response->ContentLength, c.length) << c.name;
    }
}

}  // namespace
}  // namespace tarnlink
