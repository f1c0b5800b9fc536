/*
 * Builds the client and sends its requests: postForm() makes a form request and hands it to
 * clientAuthDo(), which adds the credentials and runs the exchange. A failed exchange comes back
 * from clientAuthDo() as an error, while a status other than 200 goes straight to logging::fatal.
 */
#include <utility>

#include "logging/log.hpp"
#include "tarnlink/base64.hpp"
#include "tarnlink/exchange.hpp"
#include "tarnlink/http_message.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/tarnlink.hpp"

namespace tarnlink {

std::string DefaultUrl() {
    return "https://" TARN_API_HOST "/api/v2/";
}

std::unique_ptr<Client> NewClient(std::string username, std::string userpass) {
    return std::make_unique<Client>(Client::ConstructionKey(), std::move(username), std::move(userpass));
}

Client::Client(ConstructionKey, std::string username, std::string userpass)
    : username(std::move(username)), userpass(std::move(userpass)), url(DefaultUrl()) {}

Client::~Client() = default;

void Client::SetDebug(bool debug) {
    this->debug = debug;
}

void Client::SetUrl(std::string url) {
    // Stored as given. Endpoints are appended without a separator, so it must end in a slash, as
    // the default does: ".../api/v2/" + "tasks/compiler/start/".
    this->url = std::move(url);
}

std::tuple<std::unique_ptr<HttpResponse>, std::optional<Error>> Client::clientAuthDo(HttpRequest req) {
    req.setHeader("Authorization", "Basic " + base64Encode(username + ":" + userpass));
    if (debug) logging::logLine(req.url);

    ExchangeOutcome outcome = exchange(std::move(req), BodyPolicy::OnlyStatus200);
    if (outcome.error) return {nullptr, std::move(outcome.error)};

    if (debug) logging::logLine(dumpReference(*outcome.response));
    if (outcome.response->StatusCode != 200) logging::fatal(dumpReference(*outcome.response));
    return {std::move(outcome.response), std::nullopt};
}

std::unique_ptr<HttpResponse> Client::postForm(const std::string& endpoint, std::string formBody) {
    HttpRequest request = buildRequest("POST", url + endpoint, std::move(formBody));
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    auto [answer, error] = clientAuthDo(std::move(request));
    // The response is null when there is an error, so the callers, which dereference the result,
    // rely on fatal not returning.
    if (error) logging::fatal(error->message);
    return std::move(answer);
}

}  // namespace tarnlink
