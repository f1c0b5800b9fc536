#include "tarnlink/temporary_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace tarnlink {
namespace {

constexpr std::size_t copyBufferSize = 256 * 1024;
// Writeback is started for every this many bytes written, so that the final
// flush to the disk waits for little more than the last of them.
constexpr std::uint64_t writebackStep = 8u << 20;

std::string systemError(const std::string& what, const std::string& label, int error) {
    return what + " " + label + ": " + std::strerror(error);
}

std::string randomSuffix() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only uniqueness matters here, and O_EXCL guards it.
        auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(::time(nullptr));
        for (auto& byte : bytes) byte = static_cast<unsigned char>(seed >>= 3);
    }
    std::string suffix;
    for (unsigned char byte : bytes) suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// ".NAME.tarnbuild-XXXXXXXX", within the usual 255-byte limit of a name.
std::string hiddenName(const std::string& base) {
    const std::string tail = ".tarnbuild-" + randomSuffix();
    std::string name(1, '.');
    name.append(base, 0, 255 - 1 - tail.size());
    name.append(tail);
    return name;
}

std::string inDirectory(const std::string& directory, const std::string& name) {
    std::string path = directory;
    if (path != "/") path += '/';
    path += name;
    return path;
}

int openUnnamed(const std::string& directory) {
    return ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Creates a new hidden file in `directory`; returns its name and descriptor,
// or an empty name and the errno value.
std::pair<std::string, int> openHidden(const std::string& directory, const std::string& base) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName(base);
        int fd = ::open(inDirectory(directory, name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return {name, fd};
        if (errno != EEXIST) return {{}, errno};
    }
    return {{}, EEXIST};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Errors that mean "this way of copying does not apply to these files".
bool unsupportedCopy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// Copies source bytes [offset, end) to target's current position, by the
// fastest way that the two files allow. errno tells a failure; a source
// that ends early sets EIO.
bool copyRange(int source, int target, off_t offset, off_t end) {
    bool kernelCopy = true;
    while (kernelCopy && offset < end) {
        loff_t from = offset;
        ssize_t count = ::copy_file_range(source, &from, target, nullptr, static_cast<std::size_t>(end - offset), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && unsupportedCopy(errno)) break;
        if (count < 0) return false;
        if (count == 0) kernelCopy = false;
        offset += count;
    }
    while (offset < end) {
        ssize_t count = ::sendfile(target, source, &offset, static_cast<std::size_t>(end - offset));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && unsupportedCopy(errno)) break;
        if (count < 0) return false;
        if (count == 0) {
            errno = EIO;
            return false;
        }
    }
    std::vector<char> buffer(offset < end ? copyBufferSize : 0);
    while (offset < end) {
        ssize_t count = ::pread(source, buffer.data(), std::min<std::size_t>(buffer.size(), end - offset), offset);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            if (count == 0) errno = EIO;
            return false;
        }
        if (!writeAll(target, std::string_view(buffer.data(), static_cast<std::size_t>(count)))) return false;
        offset += count;
    }
    return true;
}

}  // namespace

TemporaryFile::TemporaryFile(FileDescriptor file, std::string directory, std::string name, std::string label)
    : file_(std::move(file)), directory_(std::move(directory)), name_(std::move(name)), label_(std::move(label)) {}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::move(other.file_)),
      written_(other.written_),
      handedToDisk_(other.handedToDisk_),
      directory_(std::move(other.directory_)),
      name_(std::exchange(other.name_, {})),
      label_(std::move(other.label_)) {}

TemporaryFile::~TemporaryFile() {
    if (!name_.empty()) ::unlink(inDirectory(directory_, name_).c_str());
}

std::pair<std::optional<TemporaryFile>, int> TemporaryFile::beside(const std::string& directory,
                                                                    const std::string& base, std::string label) {
    FileDescriptor unnamed(openUnnamed(directory));
    if (unnamed.get() >= 0) return {TemporaryFile(std::move(unnamed), directory, {}, std::move(label)), 0};
    auto [name, fd] = openHidden(directory, base);
    if (name.empty()) return {std::nullopt, fd};
    return {TemporaryFile(FileDescriptor(fd), directory, std::move(name), std::move(label)), 0};
}

std::pair<std::optional<TemporaryFile>, std::optional<Error>> TemporaryFile::elsewhere(const std::string& name) {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string directory = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
    FileDescriptor file(openUnnamed(directory));
    if (file.get() < 0) {
        auto [hidden, fd] = openHidden(directory, "tarnbuild");
        if (hidden.empty()) return {std::nullopt, Error{systemError("temporary file in", directory, fd)}};
        file = FileDescriptor(fd);
        ::unlink(inDirectory(directory, hidden).c_str());  // open, it needs no name
    }
    std::string label = "temporary copy of " + name + " in " + directory;
    return {TemporaryFile(std::move(file), directory, {}, std::move(label)), std::nullopt};
}

// Keeps errno for the caller, which may decide by it.
Error TemporaryFile::failure(const char* what) const {
    const int error = errno;
    Error failed{systemError(what, label_, error)};
    errno = error;
    return failed;
}

std::optional<Error> TemporaryFile::write(std::string_view bytes) {
    if (!writeAll(file_.get(), bytes)) return failure("write");
    written_ += bytes.size();
    if (written_ - handedToDisk_ >= writebackStep) {
        // Only a head start for sync(), which still checks every byte: a
        // failure here shows there again.
        (void)::sync_file_range(file_.get(), static_cast<off_t>(handedToDisk_),
                                static_cast<off_t>(written_ - handedToDisk_), SYNC_FILE_RANGE_WRITE);
        handedToDisk_ = written_;
    }
    return std::nullopt;
}

std::optional<Error> TemporaryFile::appendFrom(int source, std::uint64_t length) {
    if (!copyRange(source, file_.get(), 0, static_cast<off_t>(length))) return failure("write");
    written_ += length;
    return std::nullopt;
}

std::optional<Error> TemporaryFile::sync() {
    if (::fsync(file_.get()) != 0) return failure("write");
    return std::nullopt;
}

std::optional<Error> TemporaryFile::replace(const std::string& path) {
    if (name_.empty()) return linkUnnamed(path);
    if (::rename(inDirectory(directory_, name_).c_str(), path.c_str()) != 0) return failure("rename");
    name_.clear();
    return std::nullopt;
}

std::optional<Error> TemporaryFile::linkUnnamed(const std::string& path) {
    // Linking by descriptor needs a capability; the /proc path does not.
    const std::string procPath = "/proc/self/fd/" + std::to_string(file_.get());
    auto linkAs = [&](const std::string& name) {
        if (::linkat(file_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;  // ENOENT: not allowed by descriptor
        return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    // Where no file is yet, the link itself is the one step.
    if (linkAs(path)) return std::nullopt;
    if (errno != EEXIST) return failure("link");
    // Otherwise a hidden name first, then a rename over the old file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName(std::string(path.substr(path.find_last_of('/') + 1)));
        if (linkAs(inDirectory(directory_, name))) {
            name_ = std::move(name);
            return replace(path);
        }
        if (errno != EEXIST) return failure("link");
    }
    return failure("link");
}

std::optional<Error> copyWhole(int source, int target, const std::string& label) {
    struct stat status {};
    if (::fstat(source, &status) != 0 || !copyRange(source, target, 0, status.st_size)) {
        return Error{systemError("write", label, errno)};
    }
    return std::nullopt;
}

}  // namespace tarnlink
