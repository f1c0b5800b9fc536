/*
 * Works out where a download goes and whether that file may be replaced or must be overwritten in
 * place; the file itself is only looked at here. resolveOutput picks one of two roads: a path the
 * user gave, which may lead through links or to a device, or a name the service chose, which must
 * be a plain file name in the current directory. Both fill one OutputTarget, which OutputWriter
 * then consumes. An error in the pair's second half is a refusal, while one in afterDownload is
 * held back until OutputWriter::finish, so the download still runs and its size limit still
 * counts.
 */
#include "tarnlink/output_target.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnlink {
namespace {

Error systemError(const std::string& what, const std::string& name, int error) {
    return Error{what + " " + name + ": " + std::strerror(error)};
}

bool holdsControlCharacter(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        // Without the cast, a char that is signed would make bytes from 0x80 up negative, so a
        // UTF-8 name would count as below 0x20 and be refused.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

const char* kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// Derives directory and base from path, so path must be final by now. "out/app" gives "out" and
// "app", "/app" gives "/" and "app", and a bare "app" gives "." and "app".
void splitPath(OutputTarget& target) {
    const std::string& path = target.path;
    std::size_t slash = path.find_last_of('/');
    std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    std::string directory = slash == std::string::npos ? std::string(1, '.')
                            : slash == 0               ? std::string(1, '/')
                                                       : path.substr(0, slash);
    target.directory = std::move(directory);
    target.base = path.substr(baseStart);
}

// The way to write a file of this status (a missing one is made new).
WriteWay wayFor(const std::optional<struct stat>& status) {
    if (!status) return WriteWay::Replace;
    // Renaming over a file with several hard links would leave the other names on the old content,
    // so a link count of 2 means InPlace. So does anything that is not a regular file, such as a
    // FIFO or a device.
    return S_ISREG(status->st_mode) && status->st_nlink == 1 ? WriteWay::Replace : WriteWay::InPlace;
}

// Opens the current file for the comparison and reads its status; `flags`
// adds O_NOFOLLOW for the service's names. O_NONBLOCK: opening a FIFO must
// not wait for a writer.
void openExisting(OutputTarget& target, int flags) {
    target.existing = FileDescriptor(::open(target.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
    struct stat status {};
    // A file that cannot be opened for reading may still have a status. It is then fetched by
    // path, so that the way of writing and the mode to keep are known even though nothing can be
    // compared.
    if (target.existing.get() >= 0 ? ::fstat(target.existing.get(), &status) == 0
                                   : ::stat(target.path.c_str(), &status) == 0) {
        target.status = status;
    }
}

// The output must not be empty, as back() is called on it; resolveOutput sees to that. Name keeps
// what the user typed, for messages, while path may move on to a link's target.
std::pair<OutputTarget, std::optional<Error>> userOutput(const std::string& output) {
    OutputTarget target;
    target.name = output;
    target.path = output;
    // A NUL byte would cut the name short; a trailing slash names a directory.
    if (output.find('\0') != std::string::npos) {
        target.afterDownload = systemError("open", output, EINVAL);
        return {std::move(target), std::nullopt};
    }
    if (output.back() == '/') {
        target.afterDownload = systemError("open", output, EISDIR);
        return {std::move(target), std::nullopt};
    }
    // A symbolic link stays; the file it leads to is replaced.
    struct stat link {};
    bool isLink = ::lstat(output.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (isLink) {
        // realpath allocates its result with malloc, hence the free. When it fails, path stays
        // equal to output, which the last check of this function relies on.
        std::unique_ptr<char, decltype(&::free)> resolved(::realpath(output.c_str(), nullptr), &::free);
        if (resolved) target.path = resolved.get();
    }
    // This comes after the link is resolved, so that the temporary file is made in the directory
    // of the real file: a rename cannot cross file systems.
    splitPath(target);
    openExisting(target, 0);
    if (target.status && S_ISDIR(target.status->st_mode)) {
        target.afterDownload = systemError("open", output, EISDIR);
    }
    target.way = wayFor(target.status);
    // A link that leads nowhere yet: the file is made where it leads.
    if (isLink && target.path == output) target.way = WriteWay::InPlace;
    return {std::move(target), std::nullopt};
}

std::pair<OutputTarget, std::optional<Error>> serviceOutput(const std::string& binary) {
    OutputTarget target;
    target.name = lastComponent(binary);
    // The path is the bare last component, so whatever directories the service names, the file
    // lands in the current directory.
    target.path = target.name;
    target.chosenByService = true;
    splitPath(target);
    auto refuse = [&target](const std::string& why) {
        // The message is built before target is moved into the pair, since it still reads
        // target.name.
        Error error{"refusing the file name \"" + target.name + "\" chosen by the service: " + why};
        return std::pair{std::move(target), std::optional<Error>(std::move(error))};
    };
    if (target.name.empty()) {
        target.afterDownload = systemError("open", target.name, ENOENT);
        return {std::move(target), std::nullopt};
    }
    if (target.name.front() == '.') return refuse("it begins with \".\"");
    if (holdsControlCharacter(target.name)) return refuse("it holds a control character");

    struct stat entry {};
    if (::lstat(target.name.c_str(), &entry) != 0) return {std::move(target), std::nullopt};  // a new file
    if (S_ISDIR(entry.st_mode)) {
        target.afterDownload = systemError("open", target.name, EISDIR);
        return {std::move(target), std::nullopt};
    }
    if (!S_ISREG(entry.st_mode)) return refuse(std::string("it is ") + kindOf(entry.st_mode));
    openExisting(target, O_NOFOLLOW);
    // The status from lstat takes the place of one that openExisting may have read through a link
    // put there in between.
    if (target.existing.get() < 0) target.status = entry;  // unreadable: no comparison
    // It must still be the regular file just seen.
    if (target.status && (!S_ISREG(target.status->st_mode) || target.status->st_ino != entry.st_ino ||
                          target.status->st_dev != entry.st_dev)) {
        return refuse("it changed while it was looked at");
    }
    target.way = wayFor(target.status);
    return {std::move(target), std::nullopt};
}

}  // namespace

std::string lastComponent(const std::string& binary) {
    // Both separators count on every system: "tools\app" and "tools/app" give "app", and "tools/"
    // gives an empty name, which serviceOutput reports as ENOENT.
    std::size_t separator = binary.find_last_of("/\\");
    return separator == std::string::npos ? binary : binary.substr(separator + 1);
}

std::pair<OutputTarget, std::optional<Error>> resolveOutput(const std::string& output, const std::string& binary) {
    return output.empty() ? serviceOutput(binary) : userOutput(output);
}

}  // namespace tarnlink
