// Creates repositories through the real tarnrepo against tarnsim over TLS:
// the checks on name, description, visibility and type, names already
// taken, and the address of a new repository.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "simulator_fixture.hpp"
#include "support/case_name.hpp"
#include "support/log_lines.hpp"

namespace simulatortest {
namespace {

// Placeholder in the expected output. The case list is built before a test starts its simulator,
// so the real origin cannot be written there.
const std::string originToken = "<ORIGIN>";
const std::string required = "This field is required.";
const std::string badNameCharacters = R"(Use only letters, digits, "_" and "-", and begin with a letter or digit.)";

// Replaces the first placeholder only. Text without one, such as the empty output expected of a
// refusal, comes back unchanged.
std::string withOrigin(std::string text, const std::string& origin) {
    if (const auto at = text.find(originToken); at != std::string::npos) text.replace(at, originToken.size(), origin);
    return text;
}

struct RepositoryCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    std::string stdoutText;        // <ORIGIN> stands for the simulator's origin
    std::vector<std::string> log;  // the log lines, without their date and time
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RepositoryCase& c, std::ostream* out) {
    *out << c.name;
}

// Gives each case its own fixture and so its own simulator, which keeps a name taken by one case
// free for the next: several cases create or try "blinky".
class RepositoryChecks : public SimulatorTest, public testing::WithParamInterface<RepositoryCase> {};

TEST_P(RepositoryChecks, AnswerAsAServiceWould) {
    const auto& c = GetParam();
    startSimulator();
    const auto run = tarnrepo(c.args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.describe() << "\n" << run.stderrText;
    EXPECT_EQ(run.stdoutText, withOrigin(c.stdoutText, simulator().origin()));
    // Compares the whole list, so an extra line, a missing line or another order fails the case.
    // An empty list means that nothing may be logged.
    EXPECT_EQ(testsupport::logLines(run.stderrText), c.log);
}

// The name length is tried on both sides of its limit: 50 characters pass and 51 are refused. A
// type in capitals is refused, so types are compared exactly. With an empty type and the name "a
// b", both complaints appear, the one about the type first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryChecks,
    testing::Values(
        RepositoryCase{"Defaults", {"-name", "blinky"}, 0, "<ORIGIN>/users/ada/code/blinky/\n", {}},
        RepositoryCase{"PublicLibrary",
                       {"-name", "my-lib_2", "-type", "lib", "-visibility", "public", "-description", "LEDs & more"},
                       0,
                       "<ORIGIN>/users/ada/code/my-lib_2/\n",
                       {}},
        RepositoryCase{"Unlisted", {"-name", "x", "-visibility", "unlisted"}, 0, "<ORIGIN>/users/ada/code/x/\n", {}},
        RepositoryCase{"EmptyName", {}, 1, "", {required}},
        RepositoryCase{"TypeNotProgOrLib",
                       {"-name", "blinky", "-type", "app"},
                       1,
                       "",
                       {R"(Select a valid choice. "app" is not one of the available choices: prog, lib.)"}},
        RepositoryCase{"TypeInCapitals",
                       {"-name", "blinky", "-type", "PROG"},
                       1,
                       "",
                       {R"(Select a valid choice. "PROG" is not one of the available choices: prog, lib.)"}},
        RepositoryCase{"NameWithSpace", {"-name", "my repo"}, 1, "", {badNameCharacters}},
        RepositoryCase{"NameStartingWithHyphen", {"-name", "-x"}, 1, "", {badNameCharacters}},
        RepositoryCase{"NameTooLong",
                       {"-name", std::string(51, 'a')},
                       1,
                       "",
                       {"Ensure this value has at most 50 characters (it has 51)."}},
        RepositoryCase{"NameOfFiftyCharacters",
                       {"-name", std::string(50, 'a')},
                       0,
                       "<ORIGIN>/users/ada/code/" + std::string(50, 'a') + "/\n",
                       {}},
        RepositoryCase{
            "TypeErrorsBeforeNameErrors", {"-name", "a b", "-type", ""}, 1, "", {required, badNameCharacters}},
        // tarnrepo logs only the name and type lists; these refusals show
        // in the answer's other lists (see VisibilityRefusalIsInTheAnswer).
        RepositoryCase{"VisibilityNotAChoice", {"-name", "blinky", "-visibility", "secret"}, 1, "", {}},
        RepositoryCase{"DescriptionTooLong", {"-name", "blinky", "-description", std::string(501, 'd')}, 1, "", {}}),
    testsupport::CaseName{});

// Fixture for the tests that need several runs against one simulator, or a look at more than the
// log lines.
class RepositoryTest : public SimulatorTest {};

TEST_F(RepositoryTest, VisibilityRefusalIsInTheAnswer) {
    startSimulator();
    const auto run = tarnrepo({"-name", "blinky", "-visibility", "secret", "-debug"});
    EXPECT_EQ(run.exitStatus, 1);
    // Written as it stands in the JSON answer, where the quotes around the refused value carry
    // backslashes. The -debug option is what brings this text into the error output searched
    // below.
    const std::string complaint = R"("visibility":["Select a valid choice. \"secret\" is not one of the )"
                                  R"(available choices: public, unlisted, private."])";
    EXPECT_NE(run.stderrText.find(complaint), std::string::npos) << run.stderrText;
}

TEST_F(RepositoryTest, ANameIsTakenOncePerUserWhateverItsCase) {
    const ScratchDirectory accountsDirectory;
    const auto accountsFile = accountsDirectory.path() / "accounts";
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the simulator is started with its path.
    std::ofstream(accountsFile) << "bob:another password\n";
    startSimulator(1, {"-accounts", accountsFile.string()});

    ASSERT_EQ(tarnrepo({"-name", "blinky"}).exitStatus, 0);
    // Differs from the first name only in its capital letter. The refusal repeats the name as
    // typed here, not as it was first stored.
    const auto again = tarnrepo({"-name", "Blinky"});
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(again.stdoutText, "");
    EXPECT_EQ(testsupport::logLines(again.stderrText),
              std::vector<std::string>{R"(You already have a repository named "Blinky".)"});

    // The same spelling succeeds for bob because names are kept apart by owner, and the address
    // carries his name in place of ada's.
    const auto otherUser = runAs(tarnrepoPath, "bob", "another password", {"-name", "blinky"});
    EXPECT_EQ(otherUser.exitStatus, 0) << otherUser.stderrText;
    EXPECT_EQ(otherUser.stdoutText, simulator().origin() + "/users/bob/code/blinky/\n");
}

// Both runs must meet the same simulator: a fresh one would have the name free whatever the
// refused request had done.
TEST_F(RepositoryTest, ARefusedRequestTakesNoName) {
    startSimulator();
    ASSERT_EQ(tarnrepo({"-name", "blinky", "-type", "app"}).exitStatus, 1);
    EXPECT_EQ(tarnrepo({"-name", "blinky"}).exitStatus, 0);
}

TEST_F(RepositoryTest, ANewRepositoryCompilesByItsAddress) {
    startSimulator();
    const auto created = tarnrepo({"-name", "blinky_app"});
    ASSERT_EQ(created.exitStatus, 0) << created.stderrText;
    // The output ends in a line break, which must come off before the address can serve as an
    // argument.
    const std::string address = created.stdoutText.substr(0, created.stdoutText.find('\n'));

    // Passes the address where a program name could stand. The last part of its path, blinky_app,
    // becomes the start of the binary's file name.
    const auto compiled = tarnbuild({"-prog", address});
    EXPECT_EQ(compiled.exitStatus, 0) << compiled.stderrText;
    EXPECT_TRUE(std::filesystem::exists(workDirectory() / "blinky_app_LPC1768.bin"));
}

}  // namespace
}  // namespace simulatortest
