#include "tarnlink/output_writer.hpp"

#include <cerrno>
#include <cstring>

#include "platform/file_system.hpp"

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
    : target_(std::move(target)), sizeLimit_(sizeLimit), comparison_(target_.existing) {}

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
    return spool_->appendFrom(target_.existing, prefixLength);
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
    if (target_.status && !platform::mayWrite(target_.path)) return systemError("open", target_.name, errno);
    if (auto error = matchOwnerAndMode()) return error;
    if (auto error = spool_->sync()) return error;
    // The comparison is over, and Windows does not replace a file that is open.
    target_.existing.reset();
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
    if (!platform::matchOwnerAndMode(spool_->file(), *target_.status)) return systemError("chmod", target_.name, errno);
    return std::nullopt;
}

std::optional<Error> OutputWriter::copyIntoPlace() {
    // A name from the service is only ever written as a regular file: no link
    // is followed and no FIFO waited for.
    using namespace platform;
    const unsigned flags = target_.chosenByService ? NoFollow | NonBlocking : 0;
    File out = openFile(target_.path, WriteOnly | Create | Truncate | flags);
    if (!out) return systemError("open", target_.name, errno);
    if (target_.chosenByService) {
        auto status = statusOf(out);
        if (!status || status->kind != FileKind::Regular) {
            return Error{"refusing the file name \"" + target_.name + "\" chosen by the service: not a regular file"};
        }
    }
    if (auto error = copyWhole(spool_->file(), out, target_.name)) return error;
    if (out.close() != 0) return systemError("close", target_.name, errno);
    return std::nullopt;
}

}  // namespace tarnlink
