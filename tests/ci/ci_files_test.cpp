// The CI helpers against the real tarnbuild's output, from a fake service
// whose compiler messages hold what CI logs meet: file names with ":" (a
// Windows drive) and spaces, messages that quote the compiler's own
// "file:line:" text, and lines that begin with "::" as workflow commands do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path sourceDir = TARN_SOURCE_DIR;
const std::string password = "ci-Secret-1";

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Message {
    std::string severity, type, file, line, message;
};

std::string statusAnswer(const std::vector<Message>& messages, const std::string& status) {
    std::string list;
    for (const Message& m : messages) {
        if (!list.empty()) list += ",";
        list += "{\"severity\":" + jsonQuoted(m.severity) + ",\"type\":" + jsonQuoted(m.type) +
                ",\"file\":" + jsonQuoted(m.file) + ",\"line\":" + jsonQuoted(m.line) +
                ",\"message\":" + jsonQuoted(m.message) + "}";
    }
    return R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":true,"compilation_success":false,)"
           R"("new_messages":[)" +
           list + "],\"task_status\":" + jsonQuoted(status) + "}}}";
}

// A fake service whose one compile fails with `messages` and `status`.
class FailingCompile {
public:
    FailingCompile(const std::vector<Message>& messages, const std::string& status) {
        service_.route("POST", "/api/v2/tasks/compiler/start/",
                       fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_id":"t1"}}})"));
        service_.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                             fake::Reply::json(200, statusAnswer(messages, status)));
    }
    const fake::FakeService& service() const { return service_; }

private:
    fake::FakeService service_{fake::Scheme::Http};
};

testsupport::ProgramResult runTarnbuild(const std::string& baseUrl) {
    testsupport::RunOptions options;
    options.environment = {{"MBED_PASSWORD", password}};
    options.secret = password;
    return testsupport::runProgram(TARNBUILD_PATH, {"-user", "ci", "-pass", "MBED_PASSWORD", "-url", baseUrl}, options);
}

// What a matcher or the filter should find in a line.
struct Finding {
    std::string file, line, severity, message;
    bool operator==(const Finding&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Finding& f) {
    return out << "{" << f.file << " | " << f.line << " | " << f.severity << " | " << f.message << "}";
}

// Compiler messages as the service may send them, and what the matcher
// must make of the lines tarnbuild prints for them.
const std::vector<Message> messages = {
    {"error", "cc", "C:\\src\\main.cpp", "14", "'DigitalOutt' was not declared in this scope"},
    {"warning", "cc", "src/drivers/led.cpp", "31", "comparison of integer expressions [-Wsign-compare]"},
    {"error", "cc", "my project/a:b.cpp", "7", "expected ';' before '}' token"},
    {"error", "cc", "main.cpp", "3", "see main.cpp:2: error:earlier declaration"},
    {"warning", "cc", "", "", "a warning without a place"},
    {"info", "Error", "", "", "::error file=x.c,line=1::not a compiler line"},
    {"error", "cc", "empty.cpp", "9", ""},
};
const std::vector<Finding> expectedFindings = {
    {"C:\\src\\main.cpp", "14", "error", "'DigitalOutt' was not declared in this scope"},
    {"src/drivers/led.cpp", "31", "warning", "comparison of integer expressions [-Wsign-compare]"},
    {"my project/a:b.cpp", "7", "error", "expected ';' before '}' token"},
    {"main.cpp", "3", "error", "see main.cpp:2: error:earlier declaration"},
};

// The regexp and group numbers of the problem matcher file. The file is
// JSON; the test reads the few members it has with expressions of its own,
// so a change of its layout shows here.
struct Matcher {
    std::regex expression;
    int file = 0, line = 0, severity = 0, message = 0;
};

std::string jsonStringMember(const std::string& json, const std::string& name) {
    std::smatch found;
    const std::regex member("\"" + name + "\"\\s*:\\s*\"((?:[^\"\\\\]|\\\\.)*)\"");
    if (!std::regex_search(json, found, member)) return {};
    std::string value;
    const std::string raw = found[1];
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
    }
    return value;
}

int jsonNumberMember(const std::string& json, const std::string& name) {
    std::smatch found;
    if (!std::regex_search(json, found, std::regex("\"" + name + "\"\\s*:\\s*(\\d+)"))) return 0;
    return std::stoi(found[1]);
}

Matcher problemMatcher() {
    const std::string json = fileText(sourceDir / "ci/tarnbuild-problem-matcher.json");
    // GitHub's runner evaluates the expression as JavaScript does; the
    // ECMAScript grammar of std::regex is the same for what it uses.
    return {std::regex(jsonStringMember(json, "regexp"), std::regex::ECMAScript), jsonNumberMember(json, "file"),
            jsonNumberMember(json, "line"), jsonNumberMember(json, "severity"), jsonNumberMember(json, "message")};
}

TEST(ProblemMatcher, FindsEveryCompilerMessageInTarnbuildsOutputAndNothingElse) {
    const FailingCompile compile(messages, "::error::Failed!");
    const auto result = runTarnbuild(compile.service().baseUrl());
    ASSERT_EQ(result.exitStatus, 1) << result.stderrText;
    const Matcher matcher = problemMatcher();
    ASSERT_GT(matcher.file, 0);
    std::vector<Finding> findings;
    for (const std::string& line : linesOf(result.stdoutText)) {
        std::smatch match;
        if (!std::regex_match(line, match, matcher.expression)) continue;
        findings.push_back({match[matcher.file], match[matcher.line], match[matcher.severity], match[matcher.message]});
    }
    EXPECT_EQ(findings, expectedFindings) << result.stdoutText;
}

// The GitLab filter, run by sh as the guide says, on tarnbuild's output.
TEST(CodeQualityFilter, ReportsEveryCompilerMessageAsGitLabReadsIt) {
    const FailingCompile compile(messages, "Failed!");
    const auto result = runTarnbuild(compile.service().baseUrl());
    ASSERT_EQ(result.exitStatus, 1) << result.stderrText;
    testsupport::RunOptions options;
    options.stdinText = result.stdoutText;
    const auto report =
        testsupport::runProgram("/bin/sh", {(sourceDir / "ci/tarnbuild-code-quality").string()}, options);
    ASSERT_EQ(report.exitStatus, 0) << report.stderrText;

    // One object per finding, in order, with GitLab's members.
    const std::regex object(
        R"re(\{"description": "((?:[^"\\]|\\.)*)", "check_name": "tarnbuild-(error|warning)", "fingerprint": "([0-9a-f]{28})", "severity": "(major|minor)", "location": \{"path": "((?:[^"\\]|\\.)*)", "lines": \{"begin": (\d+)\}\}\})re");
    auto unescape = [](const std::string& text) { return jsonStringMember("{\"v\":\"" + text + "\"}", "v"); };
    std::vector<Finding> findings;
    std::set<std::string> fingerprints;
    for (std::sregex_iterator at(report.stdoutText.begin(), report.stdoutText.end(), object), end; at != end; ++at) {
        const auto& m = *at;
        findings.push_back({unescape(m[5]), m[6], m[2], unescape(m[1])});
        EXPECT_EQ(m[4], m[2] == "error" ? "major" : "minor");
        fingerprints.insert(m[3]);
    }
    EXPECT_EQ(findings, expectedFindings) << report.stdoutText;
    EXPECT_EQ(fingerprints.size(), findings.size());
    EXPECT_TRUE(report.stdoutText.starts_with("[\n  {") && report.stdoutText.ends_with("}\n]\n")) << report.stdoutText;
}

TEST(CodeQualityFilter, AnOutputWithoutCompilerMessagesIsAnEmptyReport) {
    testsupport::RunOptions options;
    options.stdinText = "Success!\n:: warning:no place\nmain.cpp:x: error:no line\n";
    const auto report =
        testsupport::runProgram("/bin/sh", {(sourceDir / "ci/tarnbuild-code-quality").string()}, options);
    EXPECT_EQ(report.exitStatus, 0);
    EXPECT_EQ(report.stdoutText, "[]\n");
}

// ---------------------------------------------------------------------------
// The workflow-command guard of docs/ci.md

// The shell lines of the guide's code block that follows `marker`.
std::string guideSnippet(const std::string& marker) {
    const std::string guide = fileText(sourceDir / "docs/ci.md");
    const std::size_t at = guide.find(marker);
    if (at == std::string::npos) return {};
    const std::size_t begin = guide.find("```sh\n", at);
    const std::size_t end = guide.find("```\n", begin + 6);
    if (begin == std::string::npos || end == std::string::npos) return {};
    return guide.substr(begin + 6, end - begin - 6);
}

// The workflow commands a GitHub runner would carry out in `output`: a line
// that begins with "::" is one, except between "::stop-commands::TOKEN" and
// the line "::TOKEN::", where only that line counts.
std::vector<std::string> commandsRun(const std::string& output) {
    std::vector<std::string> run;
    std::string stoppedUntil;
    for (const std::string& line : linesOf(output)) {
        if (!stoppedUntil.empty()) {
            if (line == stoppedUntil) {
                run.push_back(line);
                stoppedUntil.clear();
            }
            continue;
        }
        if (!line.starts_with("::")) continue;
        run.push_back(line);
        const std::string stop = "::stop-commands::";
        if (line.starts_with(stop)) stoppedUntil = "::" + line.substr(stop.size()) + "::";
    }
    return run;
}

TEST(WorkflowCommandGuard, ServiceTextThatLooksLikeACommandIsNotRun) {
    const std::string snippet = guideSnippet("<!-- guarded run -->");
    ASSERT_FALSE(snippet.empty()) << "docs/ci.md has no guarded run snippet";
    const std::vector<Message> hostile = {
        {"error", "cc", "::add-mask::x", "1", "mask"},
        {"info", "Error", "", "", "::error file=main.cpp,line=1::injected"},
        {"info", "Error", "", "", "::stop-commands::other"},
    };
    const FailingCompile compile(hostile, "::warning::from the status");
    const testsupport::ScratchDirectory work;
    // The guide runs "tarnbuild" from PATH against the real service: here a
    // wrapper points it at the fake one (a later -url wins).
    const fs::path wrapper = work.path() / "tarnbuild";
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << TARNBUILD_PATH << " \"$@\" -url " << compile.service().baseUrl()
                           << "\n";
    fs::permissions(wrapper, fs::perms::owner_all);

    std::vector<std::string> tokens;
    for (int run = 0; run < 2; ++run) {
        testsupport::RunOptions options;
        options.environment = {{"PATH", work.path().string() + ":/usr/bin:/bin"},
                               {"MBED_USER", "ci"},
                               {"MBED_PASSWORD", password},
                               {"BOARD", "K64F"},
                               {"PROGRAM", "blinky"}};
        options.secret = password;
        const auto result = testsupport::runProgram("/bin/bash", {"-euo", "pipefail", "-c", snippet}, options);
        EXPECT_EQ(result.exitStatus, 1) << "the snippet keeps tarnbuild's exit status\n" << result.stderrText;
        ASSERT_NE(result.stdoutText.find("::error file=main.cpp,line=1::injected"), std::string::npos)
            << result.stdoutText;

        const auto commands = commandsRun(result.stdoutText);
        ASSERT_EQ(commands.size(), 3u) << result.stdoutText;
        EXPECT_TRUE(commands[0].starts_with("::add-matcher::")) << commands[0];
        const std::regex stop("::stop-commands::([0-9a-f]{32})");
        std::smatch token;
        ASSERT_TRUE(std::regex_match(commands[1], token, stop)) << commands[1];
        EXPECT_EQ(commands[2], "::" + token[1].str() + "::");
        tokens.push_back(token[1]);
    }
    EXPECT_NE(tokens[0], tokens[1]) << "the token must be new for each run";
}

}  // namespace
