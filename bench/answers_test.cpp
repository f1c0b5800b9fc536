// The made-up answers must be what the benchmarks claim: valid JSON of the
// stated size, whose every message tarnlink's decoder and the DOM library
// read alike, so both benchmarks do the same, complete work.
#include "bench/answers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarnlink/json_decode.hpp"

namespace {

tarnlink::Response decoded(const std::string& text) {
    tarnlink::Response response;
    // The error is dereferenced only when the check fails. EXPECT is used because ASSERT needs a
    // function returning void, so after a failure the caller still goes on with whatever was
    // decoded.
    const auto error = tarnlink::decodeJson(text, response);
    EXPECT_FALSE(error) << *error;
    return response;
}

TEST(StatusAnswer, TwentyThousandMessagesMakeAboutFourMebibytes) {
    const std::string text = bench::statusAnswerJson({.taskId = "t", .messageCount = 20000});
    const auto dom = nlohmann::json::parse(text);
    EXPECT_EQ(dom["result"]["data"]["new_messages"].size(), 20000u);
    const double mebibytes = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    // At about 210 bytes a message, 20000 messages make 4.2 million bytes, or 4.0 MiB. The two
    // bounds allow averages of roughly 199 to 220 bytes.
    EXPECT_GT(mebibytes, 3.8);
    EXPECT_LT(mebibytes, 4.2);
}

TEST(StatusAnswer, DecoderAndDomAgreeOnEveryMessage) {
    // Eight messages: each of the four kinds twice, numbered from 5.
    const std::string text = bench::statusAnswerJson({.taskId = "t", .firstMessage = 5, .messageCount = 8});
    // Copies the array out of the temporary document; a reference would dangle once this statement
    // ends.
    const auto messages = nlohmann::json::parse(text)["result"]["data"]["new_messages"];
    const auto response = decoded(text);
    // Must stop the test on a mismatch, since the loop indexes both lists by one size.
    ASSERT_EQ(response.Result.Data.NewMessages.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& message = response.Result.Data.NewMessages[i];
        const auto& expected = messages[i];
        EXPECT_EQ(message.Severity, expected["severity"].get<std::string>());
        EXPECT_EQ(message.Type, expected["type"].get<std::string>());
        EXPECT_EQ(message.File, expected["file"].get<std::string>());
        EXPECT_EQ(message.Message, expected["message"].get<std::string>());
        EXPECT_EQ(message.Text, expected["text"].get<std::string>());
        // Progress messages have no line or col, and warnings and errors no percent. The defaults
        // given here are what the decoder must leave in a field that the text lacks.
        EXPECT_EQ(message.Line, expected.value("line", std::string()));
        EXPECT_EQ(message.Col, expected.value("col", 0));
        // Compares with a small tolerance, as the two readers may round a value such as 0.8 to
        // float differently.
        EXPECT_FLOAT_EQ(message.Percent, expected.value("percent", 0.0f));
    }
}

TEST(StatusAnswer, EscapedTextsDecodeToTheirCharacters) {
    // Messages 0 to 3 show each kind once, so the index below is also the kind.
    const auto response = decoded(bench::statusAnswerJson({.taskId = "t", .firstMessage = 0, .messageCount = 4}));
    const auto& messages = response.Result.Data.NewMessages;
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_NE(messages[1].Message.find("bench_program \xE2\x80\x94 object 1"), std::string::npos);
    EXPECT_EQ(messages[2].Text, "  int scratch;\n");
    EXPECT_NE(messages[3].Message.find("before \"return\""), std::string::npos);
    EXPECT_EQ(messages[3].Text, "\treturn value\n");
}

TEST(StatusAnswer, CompletionIsReportedOnlyWhenComplete) {
    struct Case {
        bool complete;
        const char* status;
        const char* binary;
    };
    // A running answer has neither a binary nor a compilation_success field, so the first case
    // expects an empty name and false from their absence.
    for (const Case& c : {Case{false, "compiling", ""}, Case{true, "Success!", bench::binaryName}}) {
        SCOPED_TRACE(c.status);
        const auto response =
            decoded(bench::statusAnswerJson({.taskId = "bench-7", .messageCount = 1, .complete = c.complete}));
        EXPECT_EQ(response.Code, 200);
        EXPECT_EQ(response.TaskId(), "bench-7");
        EXPECT_EQ(response.TaskComplete(), c.complete);
        EXPECT_EQ(response.CompilationSuccess(), c.complete);
        EXPECT_EQ(response.TaskStatus(), c.status);
        EXPECT_EQ(response.Result.Data.Binary, c.binary);
    }
}

TEST(OtherAnswers, DecodeIntoTheirRecords) {
    EXPECT_EQ(decoded(bench::startAnswerJson("bench-3")).TaskId(), "bench-3");

    tarnlink::RepoResponse repository;
    // This checks the decoder's own result, where no error means success; the next line checks the
    // error field carried in the answer.
    EXPECT_FALSE(tarnlink::decodeJson(bench::repositoryAnswerJson(), repository));
    EXPECT_FALSE(repository.Error);
    EXPECT_TRUE(repository.CreatedRepositoryUrl.starts_with("https://"));
}

}  // namespace
