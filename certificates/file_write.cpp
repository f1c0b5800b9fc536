// Writing a file so that it appears whole or not at all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "certificates/certificates.hpp"

namespace certificates {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now, so that a deferred write error is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!kept_) ::unlink(path_.c_str());
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

void writeAll(int fd, const std::string& content, const std::string& path) {
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("write " + path);
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, const std::string& content, mode_t mode) {
    std::string pattern = path.string() + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so a key is never readable by
    // others, not even for a moment.
    FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) throwErrno("create a temporary file for " + path.string());
    TemporaryName temporary(pattern);
    writeAll(file.get(), content, temporary.path());
    if (::fchmod(file.get(), mode) != 0) throwErrno("chmod " + temporary.path());
    if (::fsync(file.get()) != 0) throwErrno("fsync " + temporary.path());
    if (file.close() != 0) throwErrno("close " + temporary.path());
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) throwErrno("rename to " + path.string());
    temporary.keep();
}

}  // namespace certificates
