// Binary download: fetch the built binary and store it unless the file
// already holds exactly the same bytes.
#include <cstdint>
#include <string_view>

#include "logging/log.hpp"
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

// What became of a download.
struct Stored {
    bool written = false;
    std::uint64_t size = 0;
    std::optional<Error> error;
};

}  // namespace

void Client::CompileDownload(const Response& lastRespo, const std::string& output) {
    const Data& data = lastRespo.Result.Data;
    // Not a structured binding: the lambda below uses the target, and clang
    // before 16 lets no lambda use a structured binding.
    auto resolved = resolveOutput(output, data.Binary);
    if (resolved.second) logging::fatal(*secrets, resolved.second->message);
    OutputTarget target = std::move(resolved.first);

    FormFields fields;
    fields.add("binary", data.Binary);
    fields.add("task_id", data.TaskId);
    fields.add("program", data.Program);
    if (repoMode) fields.add("repomode", "1");
    HttpRequest request = buildRequest(*secrets, "GET", url + "tasks/compiler/bin/?" + fields.encode());

    const std::string name = target.name;
    // The writer is gone before any fatal log, so that it has removed what
    // it made when the download failed.
    Stored stored = [&]() -> Stored {
        OutputWriter writer(std::move(target), downloadSizeLimit);
        request.bodySink = [&writer](std::string_view piece) { return writer.take(piece); };
        auto [answer, error] = clientAuthDo(std::move(request));
        if (error) return {false, 0, error};
        // The body reads as empty (the writer took it), or tells why it failed.
        if (auto [rest, readError] = answer->Body->readAll(); readError) return {false, 0, readError};
        auto [written, writeError] = writer.finish();
        return {written, writer.size(), writeError};
    }();
    if (stored.error) logging::fatal(*secrets, stored.error->message);
    if (stored.written) logging::logLine(*secrets, name + " " + std::to_string(stored.size) + " bytes");
}

}  // namespace tarnlink
