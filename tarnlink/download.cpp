// Binary download: fetch the built binary and store it unless the file
// already holds exactly the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "logging/log.hpp"
#include "tarnlink/form.hpp"
#include "tarnlink/operation.hpp"
#include "tarnlink/tarnlink.hpp"

namespace tarnlink {
namespace {

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close (a deferred write error) is seen.
    int release() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The service's name for the binary, reduced to its last component so that
// it always names a file in the current directory.
std::string lastComponent(const std::string& binary) {
    std::size_t separator = binary.find_last_of("/\\");
    return separator == std::string::npos ? binary : binary.substr(separator + 1);
}

// True when the file under name holds exactly bytes. Reads it in pieces, so
// the comparison costs no second copy of the binary, and stops at the first
// difference or once it holds more (so a device that never ends cannot hold
// the run). A regular file of another size is not read at all. Any failure
// to read counts as "not the same".
bool fileHolds(const std::string& name, std::string_view bytes) {
    if (name.find('\0') != std::string::npos) return false;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return false;
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) != bytes.size()) return false;

    char piece[64 * 1024];
    std::size_t compared = 0;
    for (;;) {
        ssize_t count = ::read(file.get(), piece, sizeof piece);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) return compared == bytes.size();
        auto length = static_cast<std::size_t>(count);
        if (compared + length > bytes.size() || std::memcmp(piece, bytes.data() + compared, length) != 0) {
            return false;
        }
        compared += length;
    }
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
    if (file.release() != 0) return failure("close");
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

    HttpRequest request = buildRequest("GET", url + "tasks/compiler/bin/?" + fields.encode());
    auto [answer, error] = clientAuthDo(std::move(request));
    if (error) logging::fatal(error->message);
    std::string bytes = readBody(*answer);

    if (fileHolds(name, bytes)) return;
    if (auto writeError = writeFile(name, bytes)) logging::fatal(writeError->message);
    logging::logLine(name + " " + std::to_string(bytes.size()) + " bytes");
}

}  // namespace tarnlink
