/*
 * Answers questions about files and names, and copies, links, renames and removes files through
 * POSIX calls; a failure comes back as false, an empty optional or an empty File, with errno
 * telling why. Both status queries go through fromStat, which turns the system's record into
 * portable fields. copyRange lets copyInKernel move what it can, then copies the rest through a
 * buffer. A file from openUnnamed has no name until linkUnnamed gives it one.
 */
#include "platform/file_system.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif
#if defined(__APPLE__)
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t copyBufferSize = 256 * 1024;

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::SymbolicLink;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    if (S_ISCHR(mode)) return FileKind::Device;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    return FileKind::Other;
}

FileStatus fromStat(const struct stat& status) {
    FileStatus result;
    result.kind = kindOf(status.st_mode);
    result.size = static_cast<std::uint64_t>(status.st_size);
    result.links = static_cast<std::uint64_t>(status.st_nlink);
    result.device = static_cast<std::uint64_t>(status.st_dev);
    result.inode = static_cast<std::uint64_t>(status.st_ino);
    // Drops the file type but keeps set-user-ID, set-group-ID and sticky bits beside the access
    // bits: 0100644 becomes 0644.
    result.permissions = static_cast<unsigned>(status.st_mode & 07777);
    result.owner = static_cast<long long>(status.st_uid);
    result.group = static_cast<long long>(status.st_gid);
#if defined(__APPLE__)
    const struct timespec& modified = status.st_mtimespec;
    const struct timespec& changed = status.st_ctimespec;
#else
    const struct timespec& modified = status.st_mtim;
    const struct timespec& changed = status.st_ctim;
#endif
    // Nanoseconds since the epoch in one number: 2 s and 5 ns give 2000000005. The cast comes
    // first so that the product is computed in 64 bits.
    result.modified = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    result.changed = static_cast<std::int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
    return result;
}

// Errors that mean "this way of copying does not apply to these files".
bool unsupportedCopy(int error) {
    // EBADF belongs here because copy_file_range also reports it for a target opened for
    // appending.
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

// The kernel's in-file-system copy, then its file-to-file copy; moves
// `offset` on by what they copied. False with errno only for a real failure;
// true when they copied all, or could not and the rest is left.
bool copyInKernel([[maybe_unused]] int source, [[maybe_unused]] int target, [[maybe_unused]] off_t& offset,
                  [[maybe_unused]] off_t end) {
#if defined(__linux__)
    bool kernelCopy = true;
    while (kernelCopy && offset < end) {
        // The call advances `from`, a copy, so `offset` moves only by the count added below. The
        // null target offset makes it write at the target's current position and move that on.
        loff_t from = offset;
        ssize_t count = ::copy_file_range(source, &from, target, nullptr, static_cast<std::size_t>(end - offset), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && unsupportedCopy(errno)) break;
        if (count < 0) return false;
        // Nothing copied before `end` is not yet an error: this loop stops and sendfile tries the
        // rest.
        if (count == 0) kernelCopy = false;
        offset += count;
    }
    while (offset < end) {
        // sendfile advances `offset` itself, so nothing is added to it here.
        ssize_t count = ::sendfile(target, source, &offset, static_cast<std::size_t>(end - offset));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && unsupportedCopy(errno)) break;
        if (count < 0) return false;
        // The source ended before `end`; without this exit the loop would never finish.
        if (count == 0) {
            errno = EIO;
            return false;
        }
    }
#endif
    return true;
}

}  // namespace

NameParts splitName(const std::string& name) {
    std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return {".", name};
    // "a/b" gives "a" and "b"; "/x" gives "/" and "x", since cutting at position 0 would leave the
    // root's name empty; "a/" gives an empty base.
    return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

std::string joinName(const std::string& directory, const std::string& base) {
    // An empty directory would give "/base", a name in the root; the "." that splitName returns
    // for a bare name keeps the result relative.
    return directory.ends_with('/') ? directory + base : directory + '/' + base;
}

bool isSingleComponent(const std::string& name) {
    return name.find('/') == std::string::npos;
}

std::optional<FileStatus> statusOf(const File& file) {
    struct stat status {};
    if (::fstat(file.descriptor(), &status) != 0) return std::nullopt;
    return fromStat(status);
}

std::optional<FileStatus> statusOf(const std::string& name, bool followLinks) {
    struct stat status {};
    int result = followLinks ? ::stat(name.c_str(), &status) : ::lstat(name.c_str(), &status);
    if (result != 0) return std::nullopt;
    return fromStat(status);
}

std::optional<std::string> resolvedName(const std::string& name) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
    // free, even if making the string throws.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(name.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool mayWrite(const std::string& name) {
    // AT_EACCESS asks for the effective user and group, which also decide a real open; by default
    // the call checks the real ones.
    return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool matchOwnerAndMode(const File& file, const FileStatus& like) {
    struct stat made {};
    if (::fstat(file.descriptor(), &made) != 0) return false;
    const auto owner = static_cast<uid_t>(like.owner);
    const auto group = static_cast<gid_t>(like.group);
    // The owner first: changing it may clear set-user-ID bits.
    // Where neither can be set, the file stays ours; the group alone may be.
    if ((made.st_uid != owner || made.st_gid != group) && ::fchown(file.descriptor(), owner, group) != 0 &&
        ::fchown(file.descriptor(), static_cast<uid_t>(-1), group) != 0) {
        // Failing to hand over the file is tolerated, so its errno is cleared; the result then
        // rests on setPermissions alone. An owner of -1 in the second fchown means "leave the
        // owner unchanged".
        errno = 0;
    }
    return setPermissions(file, like.permissions);
}

bool setPermissions(const File& file, unsigned permissions) {
    // Unlike the mode given to open, this one is not reduced by the umask.
    return ::fchmod(file.descriptor(), static_cast<mode_t>(permissions)) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // rename swaps the name in one step, so others see the old file or the new one. Both names
    // must be on the same file system, else it fails with EXDEV.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& name) {
    return ::unlink(name.c_str()) == 0;
}

std::string temporaryDirectory() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
}

File openUnnamed([[maybe_unused]] const std::string& directory) {
#if defined(O_TMPFILE)
    // The file disappears when its last descriptor closes, unless linkUnnamed has named it; adding
    // O_EXCL would forbid that linking. A file system without support makes open fail, and the
    // File is then empty.
    return File(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
#else
    errno = EOPNOTSUPP;
    return File();
#endif
}

bool linkUnnamed([[maybe_unused]] const File& file, [[maybe_unused]] const std::string& name) {
#if defined(__linux__)
    // linkat does not replace an existing name: it fails with EEXIST, which returns false below
    // without trying the second way.
    if (::linkat(file.descriptor(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM) return false;  // ENOENT: not allowed by descriptor
    // Linking by descriptor needs a capability; the /proc path does not.
    const std::string procPath = "/proc/self/fd/" + std::to_string(file.descriptor());
    // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes the new name refer to the open
    // file instead of to that link.
    return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
#else
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool syncToDisk(const File& file) {
    for (;;) {
        if (::fsync(file.descriptor()) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Copies the bytes from `offset` up to but not including `end`, writing at the target's current
// position, which the caller must have set. The kernel calls and writeAll all move that position
// on, so one can continue where another stopped. After a failure the target may hold part of the
// range.
bool copyRange(const File& source, const File& target, std::uint64_t offset, std::uint64_t end) {
    auto at = static_cast<off_t>(offset);
    const auto stop = static_cast<off_t>(end);
    if (!copyInKernel(source.descriptor(), target.descriptor(), at, stop)) return false;
    // No buffer is allocated when the kernel has already copied the whole range.
    std::vector<char> buffer(at < stop ? copyBufferSize : 0);
    while (at < stop) {
        std::ptrdiff_t count =
            source.readAt(buffer.data(), std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(stop - at)),
                          static_cast<std::uint64_t>(at));
        if (count <= 0) {
            // read leaves errno alone at the end of a file, so a source shorter than `end` needs
            // an error of its own.
            if (count == 0) errno = EIO;
            return false;
        }
        if (!target.writeAll(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) return false;
        at += count;
    }
    return true;
}

void randomBytes(unsigned char* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        // A larger request would fail outright, so 600 bytes are fetched as 256, 256 and 88.
        std::size_t chunk = std::min<std::size_t>(count - done, 256);  // getentropy's limit
        if (::getentropy(bytes + done, chunk) != 0) {
            auto seed = static_cast<unsigned long>(::getpid()) ^ static_cast<unsigned long>(std::time(nullptr));
            for (std::size_t i = done; i < count; ++i) bytes[i] = static_cast<unsigned char>(seed >>= 3);
            return;
        }
        done += chunk;
    }
}

}  // namespace platform
