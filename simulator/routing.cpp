/*
 * Turns a parsed request into a reply. answerBeforeBody can settle a request from its head alone;
 * otherwise answer runs it through the fault plan, if there is one, then authenticatedAnswer
 * checks the credentials and route picks the endpoint by path and method. The user name from the
 * credentials travels down to each endpoint, which decodes its input, calls the tasks or
 * repositories and wraps the result as JSON or, for a binary, as raw bytes. Routes keeps
 * references to these collaborators, so they must outlive it.
 */
#include "simulator/routing.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "logging/log.hpp"
#include "simulator/answers.hpp"
#include "simulator/form_decode.hpp"
#include "text/ascii.hpp"

namespace tarnsim {
namespace {

// Endpoints are compared with their closing slash, so "/api/v2/repo" without it is not found. Both
// routeOf and route use these constants; an endpoint added to route alone would be out of reach of
// scripted faults.
const std::string apiPrefix = "/api/v2/";
const std::string startPath = "tasks/compiler/start/";
const std::string outputPath = "tasks/compiler/output/";
const std::string cancelPath = "tasks/compiler/cancel/";
const std::string binaryPath = "tasks/compiler/bin/";
const std::string repositoryPath = "repo/";

ServiceReply jsonReply(int status, std::string body) {
    return ServiceReply{.status = status, .body = std::move(body)};
}

// The status goes into both the HTTP reply and the JSON body, so the two agree.
ServiceReply errorReply(int status, const std::string& message) {
    return jsonReply(status, errorAnswer(status, message));
}

ServiceReply unauthorized() {
    ServiceReply reply = errorReply(401, "Wrong or missing user name and password (HTTP Basic authentication).");
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tarnsim\", charset=\"UTF-8\"");
    return reply;
}

// The one string feeds both the message and the Allow header, which HTTP requires with a 405.
ServiceReply methodNotAllowed(const std::string& allowed) {
    ServiceReply reply = errorReply(405, "Use " + allowed + " here.");
    reply.headers.emplace_back("Allow", allowed);
    return reply;
}

bool isFormContentType(const std::string& contentType) {
    const std::string_view expected = "application/x-www-form-urlencoded";
    if (!text::startsWithIgnoringAsciiCase(contentType, expected)) return false;
    const std::string_view rest = std::string_view(contentType).substr(expected.size());
    // Looks at what follows the prefix, so that parameters pass ("...urlencoded; charset=UTF-8")
    // but a longer type name ("...urlencodedx") does not.
    return rest.empty() || rest.front() == ';' || rest.front() == ' ';
}

// The form of a POST, or the answer that refuses it.
std::variant<FormFields, ServiceReply> postedForm(const ServiceRequest& request) {
    if (!isFormContentType(request.contentType)) {
        return errorReply(415, "Send the fields as application/x-www-form-urlencoded.");
    }
    auto fields = decodeForm(request.body);
    if (!fields) return errorReply(400, "The form encoding of the body is malformed.");
    return std::move(*fields);
}

ServiceReply binaryReply(const Download& download) {
    ServiceReply reply{.status = 200, .contentType = "application/octet-stream", .body = download.bytes};
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + download.name + "\"");
    return reply;
}

// The endpoint a request target names, whatever the method; none for any
// other path.
std::optional<Route> routeOf(const std::string& target) {
    // Without a '?', find gives npos and substr keeps the whole target.
    const std::string path = target.substr(0, target.find('?'));
    if (!path.starts_with(apiPrefix)) return std::nullopt;
    const std::string endpoint = path.substr(apiPrefix.size());
    if (endpoint == startPath) return Route::Start;
    if (endpoint == cancelPath) return Route::Cancel;
    if (endpoint == repositoryPath) return Route::Repository;
    if (endpoint == binaryPath) return Route::Binary;
    // The only prefix match, since the task ID follows in the path; whether there is such a task
    // is left to compileOutput.
    if (endpoint.starts_with(outputPath)) return Route::Output;
    return std::nullopt;
}

}  // namespace

Routes::Routes(const Accounts& accounts, CompileTasks& tasks, Repositories& repositories, std::string origin,
               FaultPlan* faults)
    : accounts_(accounts), tasks_(tasks), repositories_(repositories), origin_(std::move(origin)), faults_(faults) {}

std::optional<ServiceReply> Routes::answerBeforeBody(const ServiceRequest& head) {
    // A request that scripted faults may meet is counted and answered whole,
    // credentials or not, as answer() does: an early 401 would go round them.
    if (faults_ && routeOf(head.target)) return std::nullopt;
    // Only the refusal is used here. The user name is dropped, and authenticatedAnswer checks the
    // credentials again when the body is in. No value means that the body should be read and
    // answer called.
    if (!accounts_.authenticate(head.authorization)) return unauthorized();
    return std::nullopt;
}

ServiceReply Routes::answer(const ServiceRequest& request) {
    // No route means either no fault plan or a path that is no endpoint; both skip the faults, and
    // faults_ is used only where a route was found, so it is not null below. The local name hides
    // the member function route in this method.
    const auto route = faults_ ? routeOf(request.target) : std::nullopt;
    if (!route) return authenticatedAnswer(request);
    // Asked once per request, before the credentials are checked, so a request with a wrong
    // password counts too.
    FaultOutcome fault = faults_->onRequest(*route);
    for (const std::string& fired : fault.fired) logging::logLine("tarnsim: fault " + fired);
    ServiceReply reply =
        fault.status ? errorReply(*fault.status, "Scripted fault (tarnsim -fault).") : authenticatedAnswer(request);
    // A fault's status replaces the real answer, so no task or repository is touched then. Its
    // pacing applies either way: to the scripted error as well as to a genuine answer.
    reply.pacing = fault.pacing;
    return reply;
}

ServiceReply Routes::authenticatedAnswer(const ServiceRequest& request) {
    const auto user = accounts_.authenticate(request.authorization);
    if (!user) return unauthorized();
    return route(*user, request);
}

ServiceReply Routes::route(const std::string& user, const ServiceRequest& request) {
    const std::size_t queryStart = request.target.find('?');
    const std::string path = request.target.substr(0, queryStart);
    // The test for npos is needed: npos + 1 wraps to 0, and the whole target would become the
    // query. "/api/v2/tasks/compiler/bin/?task_id=3f2a" gives the endpoint "tasks/compiler/bin/"
    // and the query "task_id=3f2a".
    const std::string query = queryStart == std::string::npos ? "" : request.target.substr(queryStart + 1);
    if (!path.starts_with(apiPrefix)) return errorReply(404, "Not found: the API lives under " + apiPrefix + ".");
    const std::string endpoint = path.substr(apiPrefix.size());
    const std::string& method = request.method;

    const bool post = method == "POST";
    const bool get = method == "GET";
    // The path is matched before the method, so a known path with the wrong method gets 405 and an
    // unknown path gets 404 with any method.
    if (endpoint == startPath) return post ? startCompile(user, request) : methodNotAllowed("POST");
    if (endpoint == cancelPath) return post ? cancelCompile(user, request) : methodNotAllowed("POST");
    if (endpoint == repositoryPath) return post ? createRepository(user, request) : methodNotAllowed("POST");
    if (endpoint == binaryPath) return get ? downloadBinary(user, query) : methodNotAllowed("GET");
    if (endpoint.starts_with(outputPath)) {
        // Everything after the prefix is the task ID, further slashes included; it may be empty,
        // and a query is ignored.
        return get ? compileOutput(user, endpoint.substr(outputPath.size())) : methodNotAllowed("GET");
    }
    return errorReply(404, "Not found: " + path);
}

ServiceReply Routes::startCompile(const std::string& user, const ServiceRequest& request) {
    auto form = postedForm(request);
    // postedForm holds either the fields or a finished refusal, so the refusal has to be ruled out
    // before std::get, which would throw on it.
    if (auto* refusal = std::get_if<ServiceReply>(&form)) return std::move(*refusal);
    const auto compile = readCompileRequest(std::get<FormFields>(form));
    if (const auto* refused = std::get_if<CompileRefusal>(&compile)) {
        // The service answers 200 and says "no" in the JSON code.
        return jsonReply(200, refusedTaskAnswer(refused->code, refused->message));
    }
    return jsonReply(200, taskAnswer(tasks_.start(user, std::get<CompileRequest>(compile))));
}

ServiceReply Routes::compileOutput(const std::string& user, const std::string& taskId) {
    const auto task = tasks_.poll(user, taskId);
    if (!task) return errorReply(404, "No compile task " + taskId + ".");
    return jsonReply(200, taskAnswer(*task));
}

ServiceReply Routes::cancelCompile(const std::string& user, const ServiceRequest& request) {
    auto form = postedForm(request);
    if (auto* refusal = std::get_if<ServiceReply>(&form)) return std::move(*refusal);
    // A missing task_id is not refused here; it goes to cancel as an empty string.
    const std::string taskId = firstValue(std::get<FormFields>(form), "task_id").value_or("");
    const auto task = tasks_.cancel(user, taskId);
    if (!task) return errorReply(404, "No compile task " + taskId + ".");
    return jsonReply(200, taskAnswer(*task));
}

ServiceReply Routes::downloadBinary(const std::string& user, const std::string& query) {
    // A GET brings its fields in the query, so they are decoded without the content type check of
    // postedForm.
    const auto fields = decodeForm(query);
    if (!fields) return errorReply(400, "The form encoding of the query is malformed.");
    // Missing fields become empty strings for download to judge. repository is true only for
    // exactly "1"; a missing repomode or "true" gives false.
    const DownloadRequest request{
        .taskId = firstValue(*fields, "task_id").value_or(""),
        .binary = firstValue(*fields, "binary").value_or(""),
        .program = firstValue(*fields, "program").value_or(""),
        .repository = firstValue(*fields, "repomode") == "1",
    };
    const Download download = tasks_.download(user, request);
    switch (download.outcome) {
        case Download::Outcome::Ready: return binaryReply(download);
        case Download::Outcome::UnknownTask: return errorReply(404, "No compile task " + request.taskId + ".");
        case Download::Outcome::NoBinary: return errorReply(404, "Task " + request.taskId + " has no binary.");
        // Leaves the switch for the 400 at the end, which also gives the function a return on
        // every path.
        case Download::Outcome::Mismatch: break;
    }
    return errorReply(400, "binary, program and repomode do not match task " + request.taskId + ".");
}

ServiceReply Routes::createRepository(const std::string& user, const ServiceRequest& request) {
    auto form = postedForm(request);
    if (auto* refusal = std::get_if<ServiceReply>(&form)) return std::move(*refusal);
    // A reference into form, which therefore has to stay alive and unmoved until the request is
    // built.
    const FormFields& fields = std::get<FormFields>(form);
    const RepositoryRequest repository{
        .name = firstValue(fields, "name").value_or(""),
        .description = firstValue(fields, "description").value_or(""),
        .visibility = firstValue(fields, "visibility").value_or(""),
        .repotype = firstValue(fields, "repotype").value_or(""),
    };
    // The status is 200 whatever create returns. The address part comes from origin_, not from the
    // request.
    return jsonReply(200, repositoryAnswer(repositories_.create(user, repository, origin_)));
}

}  // namespace tarnsim
