// Binary download: fetch the built binary and store it unless the file
// already holds exactly the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "logging/log.hpp"
#include "tarnlink/file_comparison.hpp"
#include "tarnlink/file_descriptor.hpp"
#include "tarnlink/form.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/tarnlink.hpp"

namespace tarnlink {
namespace {

// The service's name for the binary, reduced to its last component so that
// it always names a file in the current directory.
std::string lastComponent(const std::string& binary) {
    std::size_t separator = binary.find_last_of("/\\");
    return separator == std::string::npos ? binary : binary.substr(separator + 1);
}

std::optional<Error> writeFile(const std::string& name, std::string_view bytes) {
    auto failure = [&name](const char* what) {
        return Error{std::string(what) + " " + name + ": " + std::strerror(errno)};
    };
    // A name from the network may hold a NUL byte, which would cut it short.
    if (name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return failure("open");
    }
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return failure("open");
    while (!bytes.empty()) {
        ssize_t count = ::write(file.get(), bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return failure("write");
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    if (file.close() != 0) return failure("close");
    return std::nullopt;
}

}  // namespace

void Client::CompileDownload(const Response& lastRespo, const std::string& output) {
    const Data& data = lastRespo.Result.Data;
    std::string name = output.empty() ? lastComponent(data.Binary) : output;

    FormFields fields;
    fields.add("binary", data.Binary);
    fields.add("task_id", data.TaskId);
    fields.add("program", data.Program);
    if (repoMode) fields.add("repomode", "1");

    // The existing file is compared while the download arrives.
    FileComparison existing(name);
    HttpRequest request = buildRequest("GET", url + "tasks/compiler/bin/?" + fields.encode());
    request.bodyObserver = [&existing](std::string_view piece) { existing.compareNext(piece); };
    auto [answer, error] = clientAuthDo(std::move(request));
    if (error) logging::fatal(error->message);
    std::string bytes = readBody(*answer);

    if (existing.compared() == bytes.size() && existing.holdsExactly()) return;
    if (auto writeError = writeFile(name, bytes)) logging::fatal(writeError->message);
    logging::logLine(name + " " + std::to_string(bytes.size()) + " bytes");
}

}  // namespace tarnlink
