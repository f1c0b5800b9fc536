#include <cstdlib>
#include <utility>

#include "logging/log.hpp"
#include "tarnlink/exchange/connections.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/operations/base64.hpp"
#include "tarnlink/operations/client_log.hpp"
#include "tarnlink/operations/operation.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {

std::string DefaultUrl() {
    return "https://" TARN_API_HOST "/api/v2/";
}

std::unique_ptr<Client> NewClient(std::string username, std::string userpass) {
    return std::make_unique<Client>(Client::ConstructionKey(), std::move(username), std::move(userpass));
}

namespace {

// The proxy settings the exchange may read; each may carry a password.
constexpr const char* proxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};

}  // namespace

Client::Client(ConstructionKey, std::string username, std::string userpass)
    : username(std::move(username)),
      userpass(std::move(userpass)),
      secrets(std::make_unique<text::SecretSet>()),
      url(DefaultUrl()),
      connections(std::make_unique<Connections>()) {
    secrets->add(this->userpass);
    secrets->add(base64Encode(this->username + ":" + this->userpass));
    for (const char* name : proxyVariables) {
        if (const char* value = std::getenv(name)) learnAddress(value);
    }
}

Client::~Client() = default;

void Client::SetDebug(bool debug) {
    this->debug = debug;
}

void Client::SetUrl(std::string url) {
    learnAddress(url);
    this->url = std::move(url);
}

const text::SecretSet& Client::Secrets() const {
    return *secrets;
}

// The password as written and as sent (percent-decoded), the Basic token a
// proxy gets from it, and, for a password too short to hide everywhere, the
// password where it stands in the userinfo.
void Client::learnAddress(const std::string& address) {
    for (const text::AddressCredentials& found : text::credentialsInAddress(address)) {
        if (found.password.empty()) continue;
        const std::string user = text::percentDecode(found.user);
        const std::string password = text::percentDecode(found.password);
        secrets->add(found.password);
        secrets->add(password);
        secrets->add(base64Encode(user + ":" + password));
        secrets->addInContext(found.user + ":", found.password, "@");
    }
}

Outcome<std::unique_ptr<HttpResponse>> Client::clientAuthDo(HttpRequest req, const ClientLog& log,
                                                            const CallOptions& options) {
    req.setHeader("Authorization", "Basic " + base64Encode(username + ":" + userpass));
    log.debugLine(req.url);
    // The dump of an answer with status 200 is written as soon as its head
    // is in, before its body is read; any other answer's body is not read.
    if (log.debug()) req.headDumpSink = [&log](const std::string& dump) { log.debugLine(dump); };

    ExchangeOutcome outcome = exchange(*connections, std::move(req), BodyPolicy::OnlyStatus200, options);
    if (outcome.error) return std::move(*outcome.error);

    if (outcome.response->StatusCode == 200) return std::move(outcome.response);
    std::string dump = dumpReference(*outcome.response);
    log.debugLine(dump);
    return Error{std::move(dump), ErrorKind::HttpStatus, outcome.response->StatusCode};
}

Outcome<std::unique_ptr<HttpResponse>> Client::postForm(const std::string& endpoint, std::string formBody,
                                                        const ClientLog& log, const CallOptions& options) {
    auto request = buildRequest("POST", url + endpoint, std::move(formBody));
    if (!request) return std::move(request).error();
    request.value().setHeader("Content-Type", "application/x-www-form-urlencoded");
    return clientAuthDo(std::move(request.value()), log, options);
}

void Client::SetLog(LogCallback callback) {
    logCallback = std::move(callback);
}

std::string Client::HideSecrets(std::string_view text) const {
    return secrets->hide(text);
}

ClientLog Client::callLog() const {
    return ClientLog(*secrets, logCallback, debug);
}

ClientLog Client::operationLog() const {
    if (logCallback) return ClientLog(*secrets, logCallback, debug);
    // Without a callback the programs' operations write to standard error,
    // hiding happening before the line gets there.
    return ClientLog(*secrets, [](LogLevel, const LogLine& line) { logging::logLineFrom(line); }, debug);
}

void Client::fail(const Error& error, const ClientLog& log) const {
    log.lineFrom(LogLevel::Info, [&error](const LogPieceSink& sink) { WriteMessage(error, sink); });
    logging::endAfterFatal();
}

}  // namespace tarnlink
