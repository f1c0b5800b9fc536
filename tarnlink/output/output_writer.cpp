#include "tarnlink/output/output_writer.hpp"

#include <cerrno>
#include <cstring>

#include "platform/file_system.hpp"

namespace tarnlink {
namespace {

Error systemError(const std::string& what, const std::string& name, int error) {
    return Error{what + " " + name + ": " + std::strerror(error), ErrorKind::File};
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
        return Error{"download of " + target_.name + " stopped: larger than " + sizeText(sizeLimit_), ErrorKind::LimitExceeded};
    }
    if (target_.afterDownload) return std::nullopt;
    if (target_.way == WriteWay::Stream) return takeIntoStream(piece);
    if (comparison_.sameSoFar()) comparison_.compareNext(piece);
    return spoolPiece(piece);
}

std::optional<Error> OutputWriter::takeIntoStream(std::string_view piece) {
    if (!stream_) {
        if (auto error = openStream()) return error;
    }
    if (!stream_.writeAll(piece)) return systemError("write", target_.name, errno);
    return std::nullopt;
}

std::optional<Error> OutputWriter::openStream() {
    // Write only: no file is made should the FIFO have gone meanwhile.
    stream_ = platform::openFile(target_.path, platform::WriteOnly);
    if (!stream_) return systemError("open", target_.name, errno);
    return std::nullopt;
}

std::optional<Error> OutputWriter::spoolPiece(std::string_view piece) {
    if (!spool_ && !spoolError_) spoolError_ = startSpool();
    if (spool_) {
        if (auto error = spool_->write(piece)) {
            spoolError_ = std::move(error);
            spool_.reset();
        }
    }
    // A download that still matches may yet prove the file identical, which
    // needs no temporary file; one that differs cannot be put in place.
    if (spoolError_ && !comparison_.sameSoFar()) return spoolError_;
    return std::nullopt;
}

std::optional<Error> OutputWriter::startSpool() {
    if (target_.way == WriteWay::Replace) {
        auto [file, error] = TemporaryFile::beside(target_.directory, target_.base, target_.name);
        if (file) {
            spool_.emplace(std::move(*file));
            return std::nullopt;
        }
        // No file yet, and none can be made there.
        if (!target_.status) return systemError("open", target_.name, error);
        // No new file can be made beside the current one (a read-only
        // directory, say): it is overwritten in place instead.
        target_.way = WriteWay::InPlace;
    }
    auto [file, error] = TemporaryFile::elsewhere(target_.name);
    if (!file) return error;
    spool_.emplace(std::move(*file));
    return std::nullopt;
}

// Whether the current file is still the one compared, as it was: the same
// file under the name, of the same size, neither written nor changed.
bool OutputWriter::currentFileUnchanged() const {
    if (!target_.status) return false;
    const platform::FileStatus& before = *target_.status;
    auto same = [&before](const std::optional<platform::FileStatus>& now) {
        return now && now->device == before.device && now->inode == before.inode && now->size == before.size &&
               now->modified == before.modified && now->changed == before.changed;
    };
    return same(platform::statusOf(target_.existing)) && same(platform::statusOf(target_.path, true));
}

std::pair<bool, std::optional<Error>> OutputWriter::finish() {
    if (target_.afterDownload) return {false, target_.afterDownload};
    if (target_.way == WriteWay::Stream) {
        if (!stream_) {
            if (auto error = openStream()) return {false, error};
        }
        if (stream_.close() != 0) return {false, systemError("close", target_.name, errno)};
        return {true, std::nullopt};
    }
    if (comparison_.holdsExactly() && currentFileUnchanged()) return {false, std::nullopt};
    if (spoolError_) return {false, spoolError_};
    // An empty download: nothing has made the temporary file yet.
    if (!spool_) {
        if (auto error = startSpool()) return {false, error};
    }
    auto error = target_.way == WriteWay::Replace ? moveIntoPlace() : copyIntoPlace();
    return {!error, error};
}

std::optional<Error> OutputWriter::moveIntoPlace() {
    // A file the process may not write stays as it is, as it would if it
    // were overwritten: renaming over it is not a way around its mode.
    if (target_.status && !platform::mayWrite(target_.path)) return systemError("open", target_.name, errno);
    if (auto error = matchOwnerAndMode()) return error;
    if (auto error = spool_->finishWriting()) return error;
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
            return Error{"refusing the file name \"" + target_.name + "\" chosen by the service: not a regular file",
                             ErrorKind::File};
        }
    }
    if (auto error = copyWhole(spool_->file(), out, target_.name)) return error;
    if (out.close() != 0) return systemError("close", target_.name, errno);
    return std::nullopt;
}

}  // namespace tarnlink
