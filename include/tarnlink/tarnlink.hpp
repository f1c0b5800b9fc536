// tarnlink: the client of the compile service's REST API (version 2).
//
//   #include "tarnlink/tarnlink.hpp"      // with find_package(tarnlink): tarnlink::tarnlink
//
//   auto client = tarnlink::NewClient(user, password);   // default base address
//   client->SetDebug(debug);
//   if (!url.empty()) client->SetUrl(url);
//   auto [start, err] = client->CompileStart("mbed-lpc1768", "mbed_blinky");
//   auto [status, statusErr] = client->CompileStatus(start->TaskId());
//   std::cout << status->TaskStatus() << '\n';
//
// Contract:
// - Every request carries HTTP Basic authentication. Each client knows the
//   secrets it holds: the password, its Basic token, and the password in the
//   userinfo of the base address, of a repository address given to
//   CompileStart and of the proxy variables. Every line written for it shows
//   them as "***" (Secrets() lets the caller do the same with its own lines);
//   nothing else in the service's text is changed.
// - Operations end the process (one fatal log on standard error, exit status
//   1) when a request cannot be built, the exchange fails, the answer's status
//   is not 200 or its body cannot be read: an operation that returns has
//   succeeded in these respects. Only RepositoryCreate hands an error back (its
//   answer's JSON could not be decoded). Nothing but a failed allocation
//   (std::bad_alloc) throws.
// - Decoded records belong to the caller; the library keeps no reference.
// - One thread: a client, and every client of the process, is for one thread
//   at a time. All exchanges share one connection pool, which has no locks,
//   and the setters and CompileStart write the client's members unguarded.
//   Two threads that make requests at once, even through two clients, race.
// - The library writes log lines on standard error and flushes standard
//   output before each, so the two streams keep their order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "tarnlink/error.hpp"
#include "tarnlink/records.hpp"

namespace text {
class SecretSet;
}

namespace tarnlink {

struct HttpRequest;
struct HttpResponse;

class Client {
    // Only NewClient makes clients.
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    Client(ConstructionKey, std::string username, std::string userpass);
    ~Client();

    // Debug mode: the library writes debug log lines (never the password).
    void SetDebug(bool debug);
    // The secrets this client holds, for hiding them from the lines the
    // caller writes (logging/log.hpp in this source tree).
    const text::SecretSet& Secrets() const;
    // Replaces the base address; request addresses are the base address
    // followed directly by the endpoint, so it should end with "/".
    void SetUrl(std::string url);

    // Starts a compile of prog (a program name, or a repository address when
    // it begins with "https://" or "http://") for platform.
    std::tuple<std::unique_ptr<Response>, std::optional<Error>> CompileStart(const std::string& platform,
                                                                             const std::string& prog);
    // Fetches the task's current state and new messages.
    std::tuple<std::unique_ptr<Response>, std::optional<Error>> CompileStatus(const std::string& taskId);
    // Asks the service to cancel the task; the answer is not read.
    std::optional<Error> CompileCancel(const std::string& taskId);
    // Fetches the task's binary into output (or, when empty, the last
    // component of the answer's Binary), unless the file already holds it.
    void CompileDownload(const Response& lastRespo, const std::string& output);

    // Creates a repository. The four texts are sent unchanged. Returns the
    // decoded answer (always present) and the decoder's error, if any.
    std::tuple<std::unique_ptr<RepoResponse>, std::optional<Error>> RepositoryCreate(const std::string& name,
                                                                                     const std::string& description,
                                                                                     const std::string& visibility,
                                                                                     const std::string& repotype);

private:
    friend std::unique_ptr<Client> NewClient(std::string username, std::string userpass);

    // Sends req with the credentials; returns only answers with status 200, or
    // the transport failure. Any other status ends the process.
    std::tuple<std::unique_ptr<HttpResponse>, std::optional<Error>> clientAuthDo(HttpRequest req);
    // Posts the form-encoded fields to the base address + endpoint through
    // clientAuthDo. A request that cannot be built or an exchange that fails
    // ends the process; the answer that comes back has status 200.
    std::unique_ptr<HttpResponse> postForm(const std::string& endpoint, std::string formBody);

    // Adds the password in the userinfo of an address the user gave.
    void learnAddress(const std::string& address);

    std::string username;
    std::string userpass;
    std::unique_ptr<text::SecretSet> secrets;
    std::string url;
    bool repoMode = false;
    bool debug = false;
};

// A client with these credentials and the default base address. Sends nothing.
std::unique_ptr<Client> NewClient(std::string username, std::string userpass);

// The default base address: "https://" + the service's host + "/api/v2/".
std::string DefaultUrl();

}  // namespace tarnlink
