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
// Two ways to call the service:
// - The returning calls (StartCompile, FetchStatus, CancelCompile,
//   DownloadBinary, CreateRepository) never end the process and never write
//   to a standard stream. Each returns an Outcome (tarnlink/outcome.hpp):
//   the record, or an Error whose kind says why (tarnlink/error.hpp), plus a
//   diagnostic where the call went on past a problem. Their log lines (the
//   debug lines, the download's name and size) go to the callback set with
//   SetLog, or nowhere.
// - The operations of the programs (CompileStart, CompileStatus,
//   CompileCancel, CompileDownload, RepositoryCreate) call the same core
//   and, on a failure the programs cannot go on from, write one fatal log
//   line and end the process with exit status 1. Their log lines go to the
//   callback, or without one to standard error (standard output is flushed
//   before each line, so the two streams keep their order). Only
//   RepositoryCreate hands an error back (its answer's JSON could not be
//   decoded).
//
// Common rules:
// - Every request carries HTTP Basic authentication. Each client knows the
//   secrets it holds: the password, its Basic token, and the password in the
//   userinfo of the base address, of a repository address given to a compile
//   start and of the proxy variables. Every line handed to the log callback
//   or written for the client shows them as "***"; nothing else in the
//   service's text is changed. Error messages keep them (HideSecrets).
// - Nothing throws but a failed allocation (std::bad_alloc) in the
//   programs' operations; the returning calls report it as OutOfMemory.
// - Decoded records belong to the caller; the library keeps no reference.
// - Threads: each client may be used from its own thread while other
//   clients run in other threads; every client has its own connections
//   (its connection cache and TLS sessions) and its own members, and the
//   library keeps no mutable state of the process's beyond libcurl's global
//   set-up, done once. One client is for one thread at a time: its calls,
//   setters included, must not overlap. A CancelToken may be cancelled from
//   any thread. Log callbacks run on the thread of the call. The library
//   installs no signal handler.
// - Connection reuse: a client keeps its connection open between calls, so
//   the programs' polls share one TLS handshake; the connections close when
//   the client is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "tarnlink/call_options.hpp"
#include "tarnlink/compile.hpp"
#include "tarnlink/downloaded.hpp"
#include "tarnlink/error.hpp"
#include "tarnlink/outcome.hpp"
#include "tarnlink/records.hpp"
#include "tarnlink/version.hpp"

namespace text {
class SecretSet;
}

namespace tarnlink {

struct HttpRequest;
struct HttpResponse;
class ClientLog;
class Connections;
struct DownloadPlace;

// What a log line is about: Debug lines come only in debug mode (SetDebug).
enum class LogLevel { Debug, Info };

// A log line, handed over in pieces so that a line carrying a whole answer
// costs no copy of it: calling it hands the pieces, in order, to the sink.
// The client's secrets are already hidden; the line has no date-time prefix
// and no line feed of its own (a body that ends with one keeps it).
using LogPieceSink = std::function<void(std::string_view)>;
using LogLine = std::function<void(const LogPieceSink&)>;
// Receives each log line of a client, on the thread that made the call.
using LogCallback = std::function<void(LogLevel, const LogLine&)>;

// What CancelCompile hands back on success: the service took the request.
struct CancelSent {};

class Client {
    // Only NewClient makes clients.
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    Client(ConstructionKey, std::string username, std::string userpass);
    ~Client();

    // Debug mode: debug log lines are made (never the password).
    void SetDebug(bool debug);
    // Where this client's log lines go (see LogCallback); an empty callback
    // sends the returning calls' lines nowhere and the programs' operations'
    // lines to standard error.
    void SetLog(LogCallback callback);
    // text with this client's secrets shown as "***", for the caller's own
    // lines and for error messages.
    std::string HideSecrets(std::string_view text) const;
    // The secrets this client holds, for hiding them from the lines the
    // caller writes (logging/log.hpp in this source tree).
    const text::SecretSet& Secrets() const;
    // Replaces the base address; request addresses are the base address
    // followed directly by the endpoint, so it should end with "/".
    void SetUrl(std::string url);

    // ---- Returning calls: never end the process, never write to a stream.
    //
    // Each takes CallOptions last (tarnlink/call_options.hpp): a deadline,
    // past which it returns Timeout, and a cancel token, on which it returns
    // Cancelled. Every one may also return Transport (no usable answer:
    // refused connection, reset, malformed HTTP, redirect trouble), Tls,
    // Timeout (a connection step, 60 s of silence, 10 min in all),
    // HttpStatus (httpStatus says which; message is the answer's dump),
    // InvalidArgument (a base address that does not parse), OutOfMemory and
    // Internal. Each uses the client from the calling thread only; log lines
    // go to the SetLog callback on that thread.

    // Starts a compile of prog (a program name, or a repository address when
    // it begins with "https://" or "http://") for platform, and notes which
    // of the two for the next download. Returns the service's first answer
    // (TaskId() names the task). Further errors: LimitExceeded (answer size),
    // Undecodable (body and part record in the error), Refused (the
    // service's code in serviceCode; the message is the body).
    Outcome<Response> StartCompile(const std::string& platform, const std::string& prog,
                                   const CallOptions& options = {});
    // The task's current state and new messages. A body that decodes only in
    // part gives the record with the decoder's message as diagnostic.
    // Further errors: LimitExceeded; Refused (a code other than 200; the
    // error's record is the answer, whose dump is the message).
    Outcome<Response> FetchStatus(const std::string& taskId, const CallOptions& options = {});
    // Asks the service to cancel the task; the answer's body is not read.
    Outcome<CancelSent> CancelCompile(const std::string& taskId, const CallOptions& options = {});
    // Fetches the task's binary (named by lastRespo, the last status answer,
    // and by the last StartCompile's repository mode) into output, or, when
    // output is empty, into the last component of the answer's Binary in the
    // current directory (refused with File when it is hidden, holds a
    // control character or is not a regular file). A file that already
    // holds the same bytes is left untouched (written false). Returns the
    // name chosen and the size; its log line goes to the callback. A failed,
    // cancelled or timed-out download leaves the old file as it was and no
    // temporary file. Further errors: File (name refused, write failed),
    // LimitExceeded (4 GiB).
    Outcome<Downloaded> DownloadBinary(const Response& lastRespo, const std::string& output,
                                       const CallOptions& options = {});
    // As DownloadBinary with an empty output, but the service's name is
    // taken under directory, which must exist (File otherwise); the name
    // returned is directory joined with it.
    Outcome<Downloaded> DownloadBinaryInto(const Response& lastRespo, const std::string& directory,
                                           const CallOptions& options = {});
    // Fetches the task's binary and hands it to sink as it arrives; no file
    // is touched. Returns the service's name for it and the size (written
    // true). Further errors: File (sink returned false), LimitExceeded
    // (4 GiB). A failure may come after some pieces reached sink.
    Outcome<Downloaded> DownloadBinaryTo(const Response& lastRespo, const BinarySink& sink,
                                         const CallOptions& options = {});
    // Creates a repository; the four texts are sent unchanged. The decoded
    // answer comes back also when its JSON decoded only in part, with the
    // decoder's error as diagnostic; whether the service created it is in
    // the record (CreatedRepositoryUrl, Errors). Further errors:
    // LimitExceeded.
    Outcome<RepoResponse> CreateRepository(const std::string& name, const std::string& description,
                                           const std::string& visibility, const std::string& repotype,
                                           const CallOptions& options = {});

    // The compile helper (tarnlink/compile.hpp): StartCompile, then
    // FetchStatus every plan.interval until the task completes or
    // plan.limit has passed since the start answer (completed false; the
    // task is left running), each new message to plan.onMessage as its
    // answer arrives, and, after a successful compile, the download as
    // plan.output/plan.directory say. options bound the whole helper, the
    // pauses included: cancelling ends a pause at once. Errors: those of the
    // calls it makes, as they return them (a refused start or status, a
    // failed download); the task is then left as it is. The diagnostic is
    // the first one a status answer carried.
    Outcome<CompileResult> Compile(const std::string& platform, const std::string& prog, const CompilePlan& plan,
                                   const CallOptions& options = {});

    // ---- The programs' operations: a failure is one fatal log line on the
    // log callback (standard error without one) and exit status 1.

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

    // Sends req with the credentials; returns only answers with status 200,
    // or the failure (an answer with another status is an HttpStatus error).
    Outcome<std::unique_ptr<HttpResponse>> clientAuthDo(HttpRequest req, const ClientLog& log,
                                                        const CallOptions& options);
    // Posts the form-encoded fields to the base address + endpoint through
    // clientAuthDo.
    Outcome<std::unique_ptr<HttpResponse>> postForm(const std::string& endpoint, std::string formBody,
                                                    const ClientLog& log, const CallOptions& options);

    // The returning calls' work, logging to log.
    Outcome<Response> startCompile(const std::string& platform, const std::string& prog, const ClientLog& log,
                                   const CallOptions& options);
    Outcome<Response> fetchStatus(const std::string& taskId, const ClientLog& log, const CallOptions& options);
    Outcome<CancelSent> cancelCompile(const std::string& taskId, const ClientLog& log, const CallOptions& options);
    // Fetches the binary to `place`: a file, or the caller's sink.
    Outcome<Downloaded> downloadBinary(const Response& lastRespo, const DownloadPlace& place, const ClientLog& log,
                                       const CallOptions& options);
    Outcome<RepoResponse> createRepository(const std::string& name, const std::string& description,
                                           const std::string& visibility, const std::string& repotype,
                                           const ClientLog& log, const CallOptions& options);
    Outcome<CompileResult> compile(const std::string& platform, const std::string& prog, const CompilePlan& plan,
                                   const ClientLog& log, const CallOptions& options);
    // The log the returning calls write to: the callback, or nowhere.
    ClientLog callLog() const;
    // The log the programs' operations write to: the callback, or standard
    // error.
    ClientLog operationLog() const;
    // Writes the error's fatal log line to log and ends the process.
    [[noreturn]] void fail(const Error& error, const ClientLog& log) const;

    // Adds the password in the userinfo of an address the user gave.
    void learnAddress(const std::string& address);

    std::string username;
    std::string userpass;
    std::unique_ptr<text::SecretSet> secrets;
    std::string url;
    bool repoMode = false;
    bool debug = false;
    LogCallback logCallback;
    std::unique_ptr<Connections> connections;
};

// A client with these credentials and the default base address. Sends nothing.
std::unique_ptr<Client> NewClient(std::string username, std::string userpass);

// The default base address: "https://" + the service's host + "/api/v2/".
std::string DefaultUrl();

}  // namespace tarnlink
