// The simulated service's routing, called directly: credentials on every
// endpoint, task ownership, unknown tasks, the download checks, cancelling,
// methods and paths, form handling, and answers the client decodes cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "simulator/binary_image.hpp"
#include "simulator/routing.hpp"
#include "support/case_name.hpp"
#include "tarnlink/operations/base64.hpp"
#include "tarnlink/json/json_decode.hpp"

namespace tarnsim {
namespace {

const std::string formType = "application/x-www-form-urlencoded";
const std::string startTarget = "/api/v2/tasks/compiler/start/";
const std::string outputTarget = "/api/v2/tasks/compiler/output/";

// Builds the whole Authorization value: user and password are joined by a colon and then encoded
// together.
std::string basic(const std::string& user, const std::string& password) {
    return "Basic " + tarnlink::base64Encode(user + ":" + password);
}

// Compares names exactly, letter case included, and returns the first match. An absent header
// gives nullopt, which tests can tell from a header with an empty value.
std::optional<std::string> header(const ServiceReply& reply, const std::string& name) {
    for (const auto& [key, value] : reply.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// decodeJson returns nullopt when it succeeds and an error otherwise. A failed expectation does
// not stop the test here, so the caller goes on with whatever was decoded.
tarnlink::Response decodeTask(const ServiceReply& reply) {
    tarnlink::Response response;
    EXPECT_EQ(tarnlink::decodeJson(reply.body, response), std::nullopt) << reply.body;
    return response;
}

// Calls the routes directly, with no socket or TLS between. The test framework builds a new
// fixture for each test, so tasks, repositories and accounts never carry over from one test to
// another.
class RoutingTest : public testing::Test {
protected:
    // The passwords follow one pattern, the user's name and "'s pass", which start() relies on to
    // build credentials from the name alone.
    RoutingTest() {
        accounts_.add("ada", "ada's pass");
        accounts_.add("bob", "bob's pass");
    }

    // Acts as ada with a form body unless told otherwise, so a test spells out only what it is
    // about. The target and body are passed on as they are: callers must do any percent-encoding
    // themselves.
    ServiceReply call(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& authorization = basic("ada", "ada's pass"),
                      const std::string& contentType = formType) {
        return routes_.answer(ServiceRequest{.method = method,
                                             .target = target,
                                             .authorization = authorization,
                                             .contentType = contentType,
                                             .body = body});
    }

    // Starts a compile as `user`; returns the task id.
    std::string start(const std::string& program = "blinky", const std::string& user = "ada") {
        const auto reply = call("POST", startTarget, "platform=K64F&program=" + program, basic(user, user + "'s pass"));
        // Status 200 alone does not prove that a task began, since a refused start also answers
        // 200 and puts its error code in the body.
        EXPECT_EQ(reply.status, 200);
        return decodeTask(reply).TaskId();
    }

    // Asks as ada, and changes what it looks at: each status request moves a running task one step
    // on. A test must therefore count its polls, even those whose result it ignores.
    tarnlink::Response poll(const std::string& taskId) {
        const auto reply = call("GET", outputTarget + taskId);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return decodeTask(reply);
    }

    Accounts accounts_;
    // With this setting a task is still running after its first poll and complete after its
    // second, which is why tests that need a finished task poll twice.
    CompileTasks tasks_{2};
    Repositories repositories_;
    // Must stay below the three members it is built from, because members are initialized in the
    // order of their declaration. The address is the one that new repository addresses begin with.
    Routes routes_{accounts_, tasks_, repositories_, "https://127.0.0.1:1"};
};

// ---------------------------------------------------------------------------
// Credentials

struct Endpoint {
    const char* method;
    const char* target;
};

// The task id in these requests belongs to no task, and the last path to no endpoint. Both would
// give 404 to a known user, so a 401 shows that credentials are checked before either is looked
// up.
const Endpoint allEndpoints[] = {
    {"POST", "/api/v2/tasks/compiler/start/"},
    {"GET", "/api/v2/tasks/compiler/output/0123"},
    {"POST", "/api/v2/tasks/compiler/cancel/"},
    {"GET", "/api/v2/tasks/compiler/bin/?binary=b&program=p&task_id=0123"},
    {"POST", "/api/v2/repo/"},
    {"GET", "/unknown"},
};

// Holds the complete header value, scheme included, so that cases can spoil any part of it. An
// empty string stands for a request without credentials.
struct CredentialCase {
    const char* name;
    std::string authorization;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CredentialCase& c, std::ostream* out) {
    *out << c.name;
}

class Unauthorized : public RoutingTest, public testing::WithParamInterface<CredentialCase> {};

TEST_P(Unauthorized, EveryEndpointAnswers401) {
    for (const auto& endpoint : allEndpoints) {
        // A complete and valid repository form, sent to every endpoint. If the repository route
        // acted before checking the account, the name "x" would be taken and the last check would
        // fail.
        const std::string form = "name=x&description=x&visibility=private&repotype=prog";
        const auto reply = call(endpoint.method, endpoint.target, form, GetParam().authorization);
        EXPECT_EQ(reply.status, 401) << endpoint.method << " " << endpoint.target;
        EXPECT_EQ(header(reply, "WWW-Authenticate"), R"(Basic realm="tarnsim", charset="UTF-8")");
    }
    // Nothing happened on the way: the name is still free.
    const auto created = call("POST", "/api/v2/repo/", "name=x&description=x&visibility=private&repotype=prog");
    // The repository route puts its verdict in the body, so the test looks for the error flag
    // there instead of relying on the status.
    EXPECT_NE(created.body.find(R"("error":false)"), std::string::npos) << created.body;
}

// Two cases pair one user with the other's password, so a password must belong to the user named
// with it and not merely exist. The last ones spoil the form of the value: no colon, characters
// outside base64, padding in the middle, another scheme, or a scheme with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unauthorized,
    testing::Values(CredentialCase{"None", ""}, CredentialCase{"WrongPassword", basic("ada", "bob's pass")},
                    CredentialCase{"OtherUsersPassword", basic("bob", "ada's pass")},
                    CredentialCase{"UnknownUser", basic("eve", "ada's pass")},
                    CredentialCase{"EmptyPassword", basic("ada", "")},
                    CredentialCase{"NoColon", "Basic " + tarnlink::base64Encode("ada")},
                    CredentialCase{"NotBase64", "Basic !!!!"}, CredentialCase{"BadPadding", "Basic YWRh=ZQ=="},
                    CredentialCase{"OtherScheme", "Bearer " + tarnlink::base64Encode("ada:ada's pass")},
                    CredentialCase{"SchemeOnly", "Basic"}),
    testsupport::CaseName{});

TEST_F(RoutingTest, TheSchemeNameIgnoresLetterCase) {
    const auto reply = call("GET", outputTarget + "none", "", "basic " + tarnlink::base64Encode("ada:ada's pass"));
    // The 404 is about the unknown task, which is reached only once the credentials have been
    // accepted. A rejected scheme would give 401.
    EXPECT_EQ(reply.status, 404);
}

// ---------------------------------------------------------------------------
// Tasks

TEST_F(RoutingTest, TasksBelongToTheUserWhoStartedThem) {
    const std::string taskId = start();
    const std::string bob = basic("bob", "bob's pass");
    // Bob gets the same 404 as for a task that does not exist, so the answer does not reveal that
    // the id is in use.
    EXPECT_EQ(call("GET", outputTarget + taskId, "", bob).status, 404);
    EXPECT_EQ(call("POST", "/api/v2/tasks/compiler/cancel/", "task_id=" + taskId, bob).status, 404);
    // Had bob's status request counted as a poll, this one would be the second and would find the
    // task complete.
    EXPECT_EQ(poll(taskId).TaskComplete(), false) << "bob's attempts neither advanced nor cancelled it";
}

TEST_F(RoutingTest, OneAccountsLoadNeverRemovesAnothersTasks) {
    // Started before all the others, so it is the oldest task overall. If room were made by age
    // alone, without regard to the owner, it would be the first to go.
    const std::string bobsTask = start("blinky", "bob");
    const std::string adasFirst = start();
    // Far more starts than one account may hold at once.
    for (int i = 0; i < 1500; ++i) start();
    EXPECT_EQ(call("GET", outputTarget + bobsTask, "", basic("bob", "bob's pass")).status, 200);
    EXPECT_EQ(call("GET", outputTarget + adasFirst).status, 404) << "the account's own oldest task went first";
}

// Tries an id of the usual 32 characters, an empty id, and unknown ids for cancelling and
// downloading. The download gives 404 and not 400 although its other fields match nothing, so the
// task is looked up before they are compared.
TEST_F(RoutingTest, UnknownTasksGet404) {
    EXPECT_EQ(call("GET", outputTarget + "0123456789abcdef0123456789abcdef").status, 404);
    EXPECT_EQ(call("GET", outputTarget).status, 404);
    EXPECT_EQ(call("POST", "/api/v2/tasks/compiler/cancel/", "task_id=nope").status, 404);
    EXPECT_EQ(call("GET", "/api/v2/tasks/compiler/bin/?binary=b&program=p&task_id=nope").status, 404);
}

TEST_F(RoutingTest, StartAndStatusAnswersCarryTheTask) {
    const auto started = decodeTask(call("POST", startTarget, "platform=K64F&program=blinky"));
    // This code travels inside the JSON body and is separate from the HTTP status of the reply.
    EXPECT_EQ(started.Code, 200);
    EXPECT_EQ(started.TaskId().size(), 32u);
    EXPECT_FALSE(started.TaskComplete());
    EXPECT_TRUE(started.Result.Data.NewMessages.empty());
    // Starts a second task only to compare ids. It does not disturb the first one, whose polls are
    // counted from here on.
    EXPECT_NE(start(), started.TaskId()) << "every task gets a fresh id";

    const auto first = poll(started.TaskId());
    EXPECT_FALSE(first.TaskComplete());
    // Messages are handed out once: the first poll brings three, the second three others that are
    // new since then, and a poll after completion none. A client has to collect them as they come.
    EXPECT_EQ(first.Result.Data.NewMessages.size(), 3u);
    const auto second = poll(started.TaskId());
    const auto& data = second.Result.Data;
    EXPECT_TRUE(second.TaskComplete());
    EXPECT_TRUE(second.CompilationSuccess());
    EXPECT_EQ(second.TaskStatus(), "Success!");
    EXPECT_EQ(data.NewMessages.size(), 3u);
    EXPECT_EQ(data.Binary, "blinky_K64F.bin");
    EXPECT_EQ(data.Program, "blinky");
    EXPECT_FALSE(data.FinisheddAt.empty());
    EXPECT_GE(data.TimeTaken, 0.0f);
    // Builds the image again from the same program and platform, so the sizes agree only if the
    // image depends on nothing else. The three totals together must account for every byte of it.
    const auto size = static_cast<std::int32_t>(binaryImage("blinky", "K64F").size());
    EXPECT_EQ(data.LinkTotals.Code + data.LinkTotals.ROData + data.LinkTotals.RWData, size);

    const auto after = poll(started.TaskId());
    EXPECT_TRUE(after.TaskComplete());
    EXPECT_TRUE(after.Result.Data.NewMessages.empty()) << "nothing new once complete";
}

TEST_F(RoutingTest, AwkwardProgramNamesComeBackIntact) {
    const std::string name = "a\"b\\c d";
    // In a form, %22 is a quote, %5C a backslash and the plus sign a space, so this decodes to the
    // name above. The name must then also survive being escaped in the JSON answer.
    const auto started = decodeTask(call("POST", startTarget, "platform=K64F&program=a%22b%5Cc+d"));
    EXPECT_EQ(started.Result.Data.Program, name);
    poll(started.TaskId());
    // The quote, the backslash and the space each become an underscore, which turns the name into
    // a_b_c_d before the platform is added.
    EXPECT_EQ(poll(started.TaskId()).Result.Data.Binary, "a_b_c_d_K64F.bin") << "a file name without directories";
}

// ---------------------------------------------------------------------------
// Downloads

struct DownloadCase {
    const char* name;
    std::string query;  // "<TASK>" stands for the task id
    int status;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DownloadCase& c, std::ostream* out) {
    *out << c.name;
}

class Downloads : public RoutingTest, public testing::WithParamInterface<DownloadCase> {};

// The two polls complete the task, so the refusals below come from the query and not from a binary
// that is not there yet.
TEST_P(Downloads, NeedTheTasksOwnFields) {
    const std::string taskId = start();
    poll(taskId);
    poll(taskId);
    std::string query = GetParam().query;
    // The placeholder is 6 characters long. A query without it would make replace throw, so every
    // case has to contain it, even one about another field.
    query.replace(query.find("<TASK>"), 6, taskId);
    const auto reply = call("GET", "/api/v2/tasks/compiler/bin/?" + query);
    EXPECT_EQ(reply.status, GetParam().status) << reply.body;
    if (reply.status == 200) {
        EXPECT_EQ(reply.body, binaryImage("blinky", "K64F"));
        EXPECT_EQ(reply.contentType, "application/octet-stream");
        EXPECT_EQ(header(reply, "Content-Disposition"), R"(attachment; filename="blinky_K64F.bin")");
    }
}

// A field that is missing, malformed or different from the task's own gives 400, while an id that
// names no task gives 404: the last case puts an "x" before the real id. The order of the fields
// does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, Downloads,
    testing::Values(DownloadCase{"Matching", "binary=blinky_K64F.bin&program=blinky&task_id=<TASK>", 200},
                    DownloadCase{"OtherOrder", "task_id=<TASK>&program=blinky&binary=blinky_K64F.bin", 200},
                    DownloadCase{"OtherBinary", "binary=other.bin&program=blinky&task_id=<TASK>", 400},
                    DownloadCase{"OtherProgram", "binary=blinky_K64F.bin&program=other&task_id=<TASK>", 400},
                    DownloadCase{"RepositoryModeForAProgram",
                                 "binary=blinky_K64F.bin&program=blinky&repomode=1&task_id=<TASK>", 400},
                    DownloadCase{"MissingBinary", "program=blinky&task_id=<TASK>", 400},
                    DownloadCase{"MalformedQuery", "binary=%zz&program=blinky&task_id=<TASK>", 400},
                    DownloadCase{"OtherTask", "binary=blinky_K64F.bin&program=blinky&task_id=x<TASK>", 404}),
    testsupport::CaseName{});

TEST_F(RoutingTest, ARepositoryBinaryNeedsRepositoryMode) {
    const auto started =
        decodeTask(call("POST", startTarget, "platform=K64F&repo=https%3A%2F%2Fh%2Fusers%2Fada%2Fcode%2Flib%2F"));
    poll(started.TaskId());
    poll(started.TaskId());
    const std::string query = "binary=lib_K64F.bin&program=lib&task_id=" + started.TaskId();
    EXPECT_EQ(call("GET", "/api/v2/tasks/compiler/bin/?" + query).status, 400);
    EXPECT_EQ(call("GET", "/api/v2/tasks/compiler/bin/?" + query + "&repomode=1").status, 200);
}

TEST_F(RoutingTest, NoBinaryBeforeSuccess) {
    const std::string running = start();
    const std::string query = "binary=blinky_K64F.bin&program=blinky&task_id=";
    // The names are already those the finished task will have, so this 404 can only mean that
    // there is no binary yet.
    EXPECT_EQ(call("GET", "/api/v2/tasks/compiler/bin/?" + query + running).status, 404);

    // This program name makes the compile fail. The task still completes at its second poll, but
    // it names no binary, and asking for the file by the name it would have had gives 404.
    const std::string broken = start("blinky_broken");
    poll(broken);
    const auto failed = poll(broken);
    EXPECT_TRUE(failed.TaskComplete());
    EXPECT_FALSE(failed.CompilationSuccess());
    EXPECT_EQ(failed.TaskStatus(), "Failed!");
    EXPECT_EQ(failed.Result.Data.Binary, "");
    EXPECT_EQ(
        call("GET", "/api/v2/tasks/compiler/bin/?binary=blinky_broken_K64F.bin&program=blinky_broken&task_id=" + broken)
            .status,
        404);
}

TEST_F(RoutingTest, CancelEndsARunningTaskWithoutSuccessOnly) {
    const std::string running = start();
    const auto cancelled = decodeTask(call("POST", "/api/v2/tasks/compiler/cancel/", "task_id=" + running));
    EXPECT_TRUE(cancelled.TaskComplete());
    EXPECT_FALSE(cancelled.CompilationSuccess());
    EXPECT_EQ(cancelled.TaskStatus(), "Cancelled");
    // Polling after the cancel must not bring the task back to life or let it finish with success.
    EXPECT_EQ(poll(running).TaskStatus(), "Cancelled");

    const std::string finished = start();
    poll(finished);
    poll(finished);
    // Cancelling a task that is already complete is answered normally and leaves its result alone.
    EXPECT_TRUE(decodeTask(call("POST", "/api/v2/tasks/compiler/cancel/", "task_id=" + finished)).CompilationSuccess());
}

// ---------------------------------------------------------------------------
// Methods, paths and forms

struct RequestCase {
    const char* name;
    std::string method;
    std::string target;
    std::string contentType;
    std::string body;
    int status;
    std::string allow;  // the Allow header of a 405
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class Requests : public RoutingTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, GetTheExpectedStatus) {
    const auto& c = GetParam();
    const auto reply = call(c.method, c.target, c.body, basic("ada", "ada's pass"), c.contentType);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // An absent header is compared as an empty string, so cases other than the 405 ones also check
    // that no Allow value is sent.
    EXPECT_EQ(header(reply, "Allow").value_or(""), c.allow);
    EXPECT_EQ(reply.contentType, "application/json");
}

// The cases show which check comes first. A wrong method gives 405 even with no content type, no
// query or an unknown task. A body of the wrong type gives 415, and only a form type with a broken
// escape gives 400. Paths must match exactly, down to the trailing slash, while a charset after
// the form type is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Requests,
    testing::Values(RequestCase{"StartByGet", "GET", startTarget, "", "", 405, "POST"},
                    RequestCase{"RepoByPut", "PUT", "/api/v2/repo/", formType, "", 405, "POST"},
                    RequestCase{"OutputByPost", "POST", outputTarget + "x", formType, "", 405, "GET"},
                    RequestCase{"OutputByHead", "HEAD", outputTarget + "x", "", "", 405, "GET"},
                    RequestCase{"BinaryByDelete", "DELETE", "/api/v2/tasks/compiler/bin/", "", "", 405, "GET"},
                    RequestCase{"UnknownEndpoint", "GET", "/api/v2/tasks/", "", "", 404, ""},
                    RequestCase{"OutsideTheApi", "POST", "/api/v1/repo/", formType, "", 404, ""},
                    RequestCase{"StartWithoutTrailingSlash", "POST", "/api/v2/tasks/compiler/start", formType,
                                "platform=K64F&program=x", 404, ""},
                    RequestCase{"JsonBody", "POST", startTarget, "application/json", R"({"platform":"K64F"})", 415, ""},
                    RequestCase{"NoContentType", "POST", "/api/v2/repo/", "", "name=x", 415, ""},
                    RequestCase{"MalformedForm", "POST", startTarget, formType, "platform=K64F&program=%E", 400, ""},
                    RequestCase{"FormWithCharset", "POST", startTarget, formType + "; charset=UTF-8",
                                "platform=K64F&program=x", 200, ""}),
    testsupport::CaseName{});

TEST_F(RoutingTest, AHeadRequestDoesNotAdvanceTheTask) {
    const std::string taskId = start();
    // Refused with 405 like any other wrong method. If it advanced the task all the same, the poll
    // below would be the second and would report completion.
    call("HEAD", outputTarget + taskId);
    EXPECT_FALSE(poll(taskId).TaskComplete()) << "the first real poll is still the first";
}

// The message is looked for in the raw JSON body, so quotes in it must be written with their
// backslashes, as in the unknown platform case. It may be just a part of the full text.
struct StartRefusalCase {
    const char* name;
    std::string body;
    std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartRefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class StartRefusals : public RoutingTest, public testing::WithParamInterface<StartRefusalCase> {};

// The refusal has two layers: HTTP reports success with 200, and the code in the body is 400. A
// client that looks only at the HTTP status would take it for a started task.
TEST_P(StartRefusals, AnswerWithACodeOtherThan200) {
    const auto reply = call("POST", startTarget, GetParam().body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(decodeTask(reply).Code, 400);
    EXPECT_NE(reply.body.find(GetParam().message), std::string::npos) << reply.body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefusals,
    testing::Values(
        StartRefusalCase{"NoPlatform", "program=x", "The platform is missing."},
        StartRefusalCase{"UnknownPlatform", "platform=PC&program=x",
                         R"(Unknown platform \"PC\". Known platforms: mbed-lpc1768, LPC1768, K64F)"},
        StartRefusalCase{"NoProgram", "platform=K64F", "The program or repository is missing."},
        StartRefusalCase{"Both", "platform=K64F&program=x&repo=https%3A%2F%2Fh%2Fx",
                         "Give either a program or a repository, not both."},
        StartRefusalCase{"EmptyProgram", "platform=K64F&program=", "The program name is empty."},
        StartRefusalCase{"ControlCharacter", "platform=K64F&program=a%0Ab", "is not a program name."},
        StartRefusalCase{"LongProgram", "platform=K64F&program=" + std::string(101, 'p'), "is not a program name."},
        StartRefusalCase{"RepositoryNotHttp", "platform=K64F&repo=ftp%3A%2F%2Fh%2Fx", "is not a repository address."},
        StartRefusalCase{"RepositoryWithoutHost", "platform=K64F&repo=https%3A%2F%2F%2Fx",
                         "is not a repository address."},
        StartRefusalCase{"RepositoryOddName", "platform=K64F&repo=https%3A%2F%2Fh%2Fa%20b",
                         "is not a repository address."}),
    testsupport::CaseName{});

// ---------------------------------------------------------------------------
// Repositories

tarnlink::RepoResponse createRepository(const ServiceReply& reply) {
    tarnlink::RepoResponse response;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(tarnlink::decodeJson(reply.body, response), std::nullopt) << reply.body;
    return response;
}

TEST_F(RoutingTest, ANewRepositorysAddressStartsWithTheSimulatorsOwnAddress) {
    const std::string form = "description=d&repotype=lib&visibility=public&name=";
    EXPECT_EQ(createRepository(call("POST", "/api/v2/repo/", form + "one")).CreatedRepositoryUrl,
              "https://127.0.0.1:1/users/ada/code/one/");
}

TEST_F(RoutingTest, ARefusalListsEveryComplaint) {
    // All four fields are wrong at once. Each must get its own complaint, so checking may not stop
    // at the first one.
    const auto reply = call("POST", "/api/v2/repo/", "name=&description=&visibility=hidden&repotype=app");
    const auto refused = createRepository(reply);
    EXPECT_TRUE(refused.Error);
    EXPECT_EQ(refused.CreatedRepositoryUrl, "");
    EXPECT_EQ(refused.Errors.Name, std::vector<std::string>{"This field is required."});
    EXPECT_EQ(refused.Errors.Repotype.size(), 1u);
    // The lists for visibility and description are checked in the text of the answer, with the
    // quotes escaped as JSON requires.
    EXPECT_NE(reply.body.find(R"("visibility":["Select a valid choice. \"hidden\")"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find(R"("description":["This field is required."])"), std::string::npos) << reply.body;
}

// Fills one account exactly to its bound with r0, r1 and so on, then steps over it. The check of
// "R999" needs a bound of at least 1000, as r999 would otherwise never have been created.
TEST(Repositories, AnAccountKeepsItsNewestAndItsOldestNamesAreFreeAgain) {
    Repositories repositories;
    const auto create = [&](const std::string& owner, const std::string& name) {
        return repositories.create(owner, {.name = name, .description = "d", .visibility = "public", .repotype = "lib"},
                                   "https://h");
    };
    // Created before all of ada's, so it would be the first to go if the bound were shared between
    // accounts.
    ASSERT_FALSE(create("bob", "first").refused);
    for (std::size_t i = 0; i < Repositories::repositoriesPerAccount; ++i) {
        ASSERT_FALSE(create("ada", "r" + std::to_string(i)).refused) << i;
    }
    EXPECT_TRUE(create("ada", "R999").refused) << "the newest are kept (letter case ignored)";
    EXPECT_TRUE(create("ada", "r0").refused) << "at the bound, nothing is forgotten yet";
    // One name past the bound pushes out r0. Creating r0 again then counts as new and pushes out
    // r1, which leaves r2 as the oldest and still taken. Refused attempts push out nothing.
    ASSERT_FALSE(create("ada", "one-more").refused);
    EXPECT_FALSE(create("ada", "r0").refused) << "past the bound, the oldest name is free again";
    EXPECT_TRUE(create("ada", "r2").refused) << "only as many as needed are forgotten";
    EXPECT_TRUE(create("bob", "first").refused) << "another account's are untouched";
}

// The head alone answers 401 for a client waiting to send its body, unless
// a scripted fault may meet the route: then the request is counted, and a
// fault's status comes before any account check, as for every other client.
TEST(Routes, ScriptedFaultsMeetRequestsThatWouldBeRefusedBeforeTheirBody) {
    Accounts accounts;
    accounts.add("ada", "ada's pass");
    CompileTasks tasks{1};
    Repositories repositories;
    const ServiceRequest noCredentials{.method = "POST", .target = startTarget};
    const ServiceRequest unknownPath{.method = "POST", .target = "/elsewhere"};

    Routes plain{accounts, tasks, repositories, "https://127.0.0.1:1"};
    // An empty result would mean that the answer has to wait for the body. Without a fault plan
    // the missing credentials settle it from the head alone.
    EXPECT_EQ(plain.answerBeforeBody(noCredentials).value_or(ServiceReply{}).status, 401);

    auto script = parseFaultScript("start:nth=1:status=503");
    ASSERT_TRUE(std::holds_alternative<FaultScript>(script));
    // Handed to the routes by address and declared before them, so it outlives them and keeps its
    // count from one request to the next.
    FaultPlan faults(std::get<FaultScript>(script));
    Routes faulty{accounts, tasks, repositories, "https://127.0.0.1:1", &faults};
    // Asking before the body must not use up the scripted fault: the next call still counts as the
    // first request and gets the 503. The one after it is the second, so the ordinary account
    // check applies again.
    EXPECT_FALSE(faulty.answerBeforeBody(noCredentials).has_value());
    EXPECT_EQ(faulty.answer(noCredentials).status, 503) << "the first request of the route";
    EXPECT_EQ(faulty.answer(noCredentials).status, 401);
    EXPECT_EQ(faulty.answerBeforeBody(unknownPath).value_or(ServiceReply{}).status, 401) << "no fault meets it";
}

}  // namespace
}  // namespace tarnsim
