/*
 * Builds the JSON answers by joining text, with no JSON library, so each quote, comma and escape
 * in the literals must already be in its final form. A status answer takes a range of message
 * numbers, renders each number on its own and wraps the list in the task's fields. No state is
 * kept between calls, so equal arguments give equal text.
 */
#include "bench/answers.hpp"

#include <cstdio>

namespace bench {
namespace {

// printf into a std::string of exactly the length needed.
template <typename... Args>
std::string formatted(const char* format, Args... args) {
    // This call only measures: it returns the length without the terminating null. The second call
    // is given size() + 1 because it writes that null too, over the one the string already ends
    // with. Arguments pass through C varargs, so each must match its conversion, such as
    // std::size_t for %zu.
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

// Message i: two progress lines, then a warning or an error naming a source
// position, in turn.
std::string messageJson(std::size_t i) {
    // 97, 13 and 4 share no factor, so the same module, file and kind meet again only after 97 *
    // 13 * 4 = 5044 messages.
    const std::size_t module = i % 97;
    const std::size_t file = i % 13;
    // Runs from 0.0 to 99.9, then starts over: message 1234 gives 234 / 10.0 = 23.4.
    const double percent = static_cast<double>(i % 1000) / 10.0;
    switch (i % 4) {
        case 0:
            return formatted(
                R"({"severity":"info","type":"progress","action":"Compile","file":"source/drivers/module_%02zu/sensor_driver_%zu.cpp",)"
                R"("message":"Compile: source/drivers/module_%02zu/sensor_driver_%zu.cpp","percent":%.1f,"text":""})",
                module, file, module, file, percent);
        case 1:
            return formatted(
                R"({"severity":"info","type":"progress","action":"Link","file":"","message":"Link: bench_program )"
                R"(\u2014 object %zu of many","percent":%.1f,"text":"linking object files and libraries for the target board"})",
                i, percent);
        // The literals are raw, so \n reaches the text as a backslash and an n, the escape JSON
        // requires. The line is a quoted string but col a bare number: message 2 has "12" and 3.
        case 2:
            return formatted(
                R"({"severity":"warning","type":"cc","action":"Compile","file":"source/drivers/module_%02zu/sensor_driver_%zu.cpp","line":"%zu",)"
                R"("col":%zu,"message":"unused variable 'scratch_%zu' [-Wunused-variable]","text":"  int scratch;\n"})",
                module, file, 10 + i % 900, 1 + i % 80, i);
        default:
            return formatted(
                R"({"severity":"error","type":"cc","action":"Compile","file":"source/drivers/module_%02zu/sensor_driver_%zu.hpp","line":"%zu",)"
                R"("col":%zu,"message":"expected ';' before \"return\" in state %zu","text":"\treturn value\n"})",
                module, file, 10 + i % 900, 1 + i % 80, i);
    }
}

std::string messagesJson(std::size_t first, std::size_t count) {
    std::string list = "[";
    for (std::size_t i = first; i < first + count; ++i) {
        // The comma goes before each message but the first, so a count of 0 gives [].
        if (i != first) list += ',';
        list += messageJson(i);
    }
    return list + "]";
}

}  // namespace

std::string statusAnswerJson(const StatusAnswer& answer) {
    // The id is inserted unescaped, so it must hold no quotes, backslashes or control characters.
    std::string data = R"({"task_id":")" + answer.taskId + "\",";
    if (answer.complete) {
        data += R"("task_complete":true,"compilation_success":true,"task_status":"Success!",)";
        data += std::string(R"("binary":")") + binaryName + R"(","program":")" + programName + "\",";
        data += R"("started_at":"2024-05-01 10:00:00","finished_at":"2024-05-01 10:00:27","time_taken":27.25,)";
        data += R"("link_totals":{"code":11200,"codeincdata":11400,"rodata":800,"rwdata":96,"zidata":1024,"debug":0},)";
    } else {
        data += R"("task_complete":false,"task_status":"compiling",)";
    }
    // Comes last and is always present, which lets both branches above end in a comma.
    data += R"("new_messages":)" + messagesJson(answer.firstMessage, answer.messageCount) + "}";
    return R"({"code":200,"result":{"data":)" + data + "}}";
}

std::string startAnswerJson(const std::string& taskId) {
    return R"({"code":200,"result":{"data":{"task_id":")" + taskId + R"(","task_complete":false}}})";
}

std::string repositoryAnswerJson() {
    return R"({"created_repository_url":"https://os.mbed.com/users/bench/code/bench_repository/","error":false})";
}

}  // namespace bench
