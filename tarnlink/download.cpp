// Binary download: fetch the built binary and store it unless the file
// already holds exactly the same bytes.
#include <cstdint>
#include <string_view>

#include "logging/log.hpp"
#include "tarnlink/client_log.hpp"
#include "tarnlink/form.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/output_target.hpp"
#include "tarnlink/output_writer.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {
namespace {

// The largest binary taken, after decompression: far above any firmware,
// low enough that a compression bomb or an endless body cannot fill a disk.
constexpr std::uint64_t downloadSizeLimit = std::uint64_t{4} << 30;

}  // namespace

Outcome<Downloaded> Client::downloadBinary(const Response& lastRespo, const std::string& output, const ClientLog& log) {
    const Data& data = lastRespo.Result.Data;
    // Not a structured binding: the lambda below uses the target, and clang
    // before 16 lets no lambda use a structured binding.
    auto resolved = resolveOutput(output, data.Binary);
    if (resolved.second) return std::move(*resolved.second);
    OutputTarget target = std::move(resolved.first);

    FormFields fields;
    fields.add("binary", data.Binary);
    fields.add("task_id", data.TaskId);
    fields.add("program", data.Program);
    if (repoMode) fields.add("repomode", "1");
    auto request = buildRequest("GET", url + "tasks/compiler/bin/?" + fields.encode());
    if (!request) return std::move(request).error();

    Downloaded stored;
    stored.name = target.name;
    // The writer is gone before the outcome is handed back, so that it has
    // removed what it made when the download failed.
    std::optional<Error> failure = [&]() -> std::optional<Error> {
        OutputWriter writer(std::move(target), downloadSizeLimit);
        request.value().bodySink = [&writer](std::string_view piece) { return writer.take(piece); };
        auto answer = clientAuthDo(std::move(request.value()), log);
        if (!answer) return std::move(answer).error();
        // The body reads as empty (the writer took it), or tells why it failed.
        if (auto [rest, readError] = answer.value()->Body->readAll(); readError) return readError;
        auto [written, writeError] = writer.finish();
        stored.written = written;
        stored.size = writer.size();
        return writeError;
    }();
    if (failure) return std::move(*failure);
    if (stored.written) log.line(LogLevel::Info, stored.name + " " + std::to_string(stored.size) + " bytes");
    return stored;
}

Outcome<Downloaded> Client::DownloadBinary(const Response& lastRespo, const std::string& output) {
    const ClientLog log(*secrets, logCallback, debug);
    return guarded<Downloaded>([&] { return downloadBinary(lastRespo, output, log); });
}

void Client::CompileDownload(const Response& lastRespo, const std::string& output) {
    const ClientLog log = operationLog();
    auto downloaded = downloadBinary(lastRespo, output, log);
    if (!downloaded) fail(downloaded.error(), log);
}

}  // namespace tarnlink
