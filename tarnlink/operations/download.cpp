// Binary download: fetch the built binary and store it unless the file
// already holds exactly the same bytes, or hand it to the caller's sink.
#include <cstdint>
#include <string_view>

#include "logging/log.hpp"
#include "platform/file_system.hpp"
#include "tarnlink/operations/client_log.hpp"
#include "tarnlink/operations/form.hpp"
#include "tarnlink/operations/operation.hpp"
#include "tarnlink/output/download_place.hpp"
#include "tarnlink/output/output_target.hpp"
#include "tarnlink/output/output_writer.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {
namespace {

// The largest binary taken, after decompression: far above any firmware,
// low enough that a compression bomb or an endless body cannot fill a disk.
constexpr std::uint64_t downloadSizeLimit = std::uint64_t{4} << 30;

// The directory a service's name is taken in must be there already: the
// library makes no directories.
std::optional<Error> checkDirectory(const std::string& directory) {
    if (directory.empty()) return std::nullopt;
    auto status = platform::statusOf(directory, true);
    if (status && status->kind == platform::FileKind::Directory) return std::nullopt;
    return Error{"download directory " + directory + (status ? ": not a directory" : ": no such directory"),
                 ErrorKind::File};
}

// Takes the pieces for the caller's sink, counting them and holding the
// download to its limit.
class SinkTaker {
public:
    explicit SinkTaker(const BinarySink& sink) : sink_(sink) {}

    std::optional<Error> take(std::string_view piece) {
        if (piece.size() > downloadSizeLimit - size_) {
            return Error{"download exceeds the " + std::to_string(downloadSizeLimit >> 30) + " GiB limit",
                         ErrorKind::LimitExceeded};
        }
        size_ += piece.size();
        if (!sink_(piece)) return Error{"the download's sink refused it", ErrorKind::File};
        return std::nullopt;
    }
    std::uint64_t size() const { return size_; }

private:
    const BinarySink& sink_;
    std::uint64_t size_ = 0;
};

}  // namespace

Outcome<Downloaded> Client::downloadBinary(const Response& lastRespo, const DownloadPlace& place, const ClientLog& log,
                                           const CallOptions& options) {
    const Data& data = lastRespo.Result.Data;
    // A file's name is settled, or refused, before anything is asked.
    std::optional<OutputTarget> target;
    if (!place.sink) {
        if (place.output.empty()) {
            if (std::optional<Error> missing = checkDirectory(place.directory)) return std::move(*missing);
        }
        auto resolved = resolveOutput(place.output, data.Binary, place.directory);
        if (resolved.second) return std::move(*resolved.second);
        target.emplace(std::move(resolved.first));
    }

    FormFields fields;
    fields.add("binary", data.Binary);
    fields.add("task_id", data.TaskId);
    fields.add("program", data.Program);
    if (repoMode) fields.add("repomode", "1");
    auto request = buildRequest("GET", url + "tasks/compiler/bin/?" + fields.encode());
    if (!request) return std::move(request).error();

    // The body reads as empty (the sink took it), or tells why it failed.
    auto fetch = [&]() -> std::optional<Error> {
        auto answer = clientAuthDo(std::move(request.value()), log, options);
        if (!answer) return std::move(answer).error();
        if (auto [rest, readError] = answer.value()->Body->readAll(); readError) return readError;
        return std::nullopt;
    };

    if (place.sink) {
        SinkTaker taker(*place.sink);
        request.value().bodySink = [&taker](std::string_view piece) { return taker.take(piece); };
        if (std::optional<Error> failure = fetch()) return std::move(*failure);
        return Downloaded{lastComponent(data.Binary), taker.size(), true};
    }

    Downloaded stored;
    stored.name = target->name;
    // The writer is gone before the outcome is handed back, so that it has
    // removed what it made when the download failed.
    std::optional<Error> failure = [&]() -> std::optional<Error> {
        OutputWriter writer(std::move(*target), downloadSizeLimit);
        request.value().bodySink = [&writer](std::string_view piece) { return writer.take(piece); };
        if (std::optional<Error> fetchFailure = fetch()) return fetchFailure;
        auto [written, writeError] = writer.finish();
        stored.written = written;
        stored.size = writer.size();
        return writeError;
    }();
    if (failure) return std::move(*failure);
    if (stored.written) log.line(LogLevel::Info, stored.name + " " + std::to_string(stored.size) + " bytes");
    return stored;
}

Outcome<Downloaded> Client::DownloadBinary(const Response& lastRespo, const std::string& output,
                                           const CallOptions& options) {
    return guarded<Downloaded>(
        [&] { return downloadBinary(lastRespo, DownloadPlace{.output = output}, callLog(), options); });
}

Outcome<Downloaded> Client::DownloadBinaryInto(const Response& lastRespo, const std::string& directory,
                                               const CallOptions& options) {
    return guarded<Downloaded>(
        [&] { return downloadBinary(lastRespo, DownloadPlace{.directory = directory}, callLog(), options); });
}

Outcome<Downloaded> Client::DownloadBinaryTo(const Response& lastRespo, const BinarySink& sink,
                                             const CallOptions& options) {
    return guarded<Downloaded>(
        [&] { return downloadBinary(lastRespo, DownloadPlace{.sink = &sink}, callLog(), options); });
}

void Client::CompileDownload(const Response& lastRespo, const std::string& output) {
    const ClientLog log = operationLog();
    auto downloaded = downloadBinary(lastRespo, DownloadPlace{.output = output}, log, {});
    if (!downloaded) fail(downloaded.error(), log);
}

}  // namespace tarnlink
