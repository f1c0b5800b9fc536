#include "tarnlink/output_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnlink {
namespace {

Error systemError(const std::string& what, const std::string& name, int error) {
    return Error{what + " " + name + ": " + std::strerror(error)};
}

// "4 GiB", "16 MiB" or "1000 bytes".
std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    if (bytes != 0 && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
    if (bytes != 0 && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

OutputWriter::OutputWriter(OutputTarget target, std::uint64_t sizeLimit)
    : target_(std::move(target)), sizeLimit_(sizeLimit), comparison_(target_.existing.get()) {}

std::optional<Error> OutputWriter::take(std::string_view piece) {
    size_ += piece.size();
    if (size_ > sizeLimit_) {
        return Error{"download of " + target_.name + " stopped: larger than " + sizeText(sizeLimit_)};
    }
    if (target_.afterDownload) return std::nullopt;
    if (target_.way == WriteWay::InPlace) {
        // The current file may be a device or a FIFO, which cannot be read
        // again for the matching part: every byte is kept.
        if (!spool_) {
            if (auto error = startWriting(0)) return error;
        }
        if (comparison_.sameSoFar()) comparison_.compareNext(piece);
        return spool_->write(piece);
    }
    std::size_t equal = comparison_.sameSoFar() ? comparison_.compareNext(piece) : 0;
    if (comparison_.sameSoFar()) return std::nullopt;
    if (!spool_) {
        if (auto error = startWriting(comparison_.matched())) return error;
    }
    return spool_->write(piece.substr(equal));
}

std::optional<Error> OutputWriter::startWriting(std::uint64_t prefixLength) {
    if (target_.way == WriteWay::Replace) {
        auto [file, error] = TemporaryFile::beside(target_.directory, target_.base, target_.name);
        if (file) {
            spool_.emplace(std::move(*file));
        } else if (!target_.status) {
            // No file yet, and none can be made there.
            return systemError("open", target_.name, error);
        } else {
            // No new file can be made beside the current one (a read-only
            // directory, say): it is overwritten in place instead.
            target_.way = WriteWay::InPlace;
        }
    }
    if (!spool_) {
        auto [file, error] = TemporaryFile::elsewhere(target_.name);
        if (!file) return error;
        spool_.emplace(std::move(*file));
    }
    if (prefixLength == 0) return std::nullopt;
    return spool_->appendFrom(target_.existing.get(), prefixLength);
}

std::pair<bool, std::optional<Error>> OutputWriter::finish() {
    if (target_.afterDownload) return {false, target_.afterDownload};
    if (comparison_.holdsExactly()) return {false, std::nullopt};
    if (!spool_) {
        // The download is the start of the current file, or empty.
        if (auto error = startWriting(comparison_.matched())) return {false, error};
    }
    auto error = target_.way == WriteWay::Replace ? moveIntoPlace() : copyIntoPlace();
    return {!error, error};
}

std::optional<Error> OutputWriter::moveIntoPlace() {
    // A file the process may not write stays as it is, as it would if it
    // were overwritten: renaming over it is not a way around its mode.
    if (target_.status && ::faccessat(AT_FDCWD, target_.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return systemError("open", target_.name, errno);
    }
    if (auto error = matchOwnerAndMode()) return error;
    if (auto error = spool_->sync()) return error;
    auto error = spool_->replace(target_.path);
    // Another user's file in a directory with the sticky bit (such as /tmp)
    // may be written but not replaced: it is overwritten in place instead.
    if (error && target_.status && (errno == EPERM || errno == EACCES)) return copyIntoPlace();
    return error;
}

// The replacement keeps what callers rely on of the current file: its
// permission bits, and its owner and group where the process may set them.
// A new file keeps 0666 less the umask, as it was made.
std::optional<Error> OutputWriter::matchOwnerAndMode() {
    if (!target_.status) return std::nullopt;
    const struct stat& old = *target_.status;
    struct stat made {};
    if (::fstat(spool_->fd(), &made) != 0) return systemError("stat", target_.name, errno);
    // The owner first: changing it may clear set-user-ID bits.
    // Where neither can be set, the file stays ours; the group alone may be.
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(spool_->fd(), old.st_uid, old.st_gid) != 0 &&
        ::fchown(spool_->fd(), static_cast<uid_t>(-1), old.st_gid) != 0) {
        errno = 0;
    }
    if (::fchmod(spool_->fd(), old.st_mode & 07777) != 0) return systemError("chmod", target_.name, errno);
    return std::nullopt;
}

std::optional<Error> OutputWriter::copyIntoPlace() {
    // A name from the service is only ever written as a regular file: no link
    // is followed and no FIFO waited for.
    const int flags = target_.chosenByService ? O_NOFOLLOW | O_NONBLOCK : 0;
    FileDescriptor out(::open(target_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | flags, 0666));
    if (out.get() < 0) return systemError("open", target_.name, errno);
    if (target_.chosenByService) {
        struct stat status {};
        if (::fstat(out.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return Error{"refusing the file name \"" + target_.name + "\" chosen by the service: not a regular file"};
        }
    }
    if (auto error = copyWhole(spool_->fd(), out.get(), target_.name)) return error;
    if (out.close() != 0) return systemError("close", target_.name, errno);
    return std::nullopt;
}

}  // namespace tarnlink
