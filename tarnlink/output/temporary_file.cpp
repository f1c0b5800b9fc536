#include "tarnlink/output/temporary_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.hpp"
#include "platform/hidden_file.hpp"

namespace tarnlink {
namespace {

std::string systemError(const std::string& what, const std::string& label, int error) {
    return what + " " + label + ": " + std::strerror(error);
}

// Whether tests asked for named files only (TARNLINK_NAMED_TEMPORARY).
bool namedOnly() {
    const char* value = std::getenv("TARNLINK_NAMED_TEMPORARY");
    return value != nullptr && *value != '\0';
}

std::unique_ptr<platform::RemovalOnSignal> noteForRemoval(const std::string& directory, const std::string& name) {
    return std::make_unique<platform::RemovalOnSignal>(platform::joinName(directory, name));
}

}  // namespace

TemporaryFile::TemporaryFile(platform::File file, std::string directory, std::string name, std::string label)
    : file_(std::move(file)), directory_(std::move(directory)), name_(std::move(name)), label_(std::move(label)) {
    if (!name_.empty()) removal_ = noteForRemoval(directory_, name_);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::move(other.file_)),
      directory_(std::move(other.directory_)),
      name_(std::exchange(other.name_, {})),
      label_(std::move(other.label_)),
      removal_(std::move(other.removal_)) {}

TemporaryFile::~TemporaryFile() {
    if (name_.empty()) return;
    file_.reset();  // an open file cannot be removed everywhere
    platform::removeFile(platform::joinName(directory_, name_));
    removal_.reset();
}

std::pair<std::optional<TemporaryFile>, int> TemporaryFile::beside(const std::string& directory,
                                                                   const std::string& base, std::string label) {
    platform::File unnamed = namedOnly() ? platform::File() : platform::openUnnamed(directory);
    if (unnamed) return {TemporaryFile(std::move(unnamed), directory, {}, std::move(label)), 0};
    platform::HiddenFile hidden = platform::createHiddenFile(directory, base);
    if (hidden.name.empty()) return {std::nullopt, hidden.error};
    return {TemporaryFile(std::move(hidden.file), directory, std::move(hidden.name), std::move(label)), 0};
}

std::pair<std::optional<TemporaryFile>, std::optional<Error>> TemporaryFile::elsewhere(const std::string& name) {
    const std::string directory = platform::temporaryDirectory();
    platform::File file = platform::openUnnamed(directory);
    if (!file) {
        platform::HiddenFile hidden = platform::createHiddenFile(directory, "tarnbuild");
        if (hidden.name.empty()) {
            return {std::nullopt, Error{systemError("temporary file in", directory, hidden.error), ErrorKind::File}};
        }
        file = std::move(hidden.file);
        platform::removeFile(platform::joinName(directory, hidden.name));  // open, it needs no name
    }
    std::string label = "temporary copy of " + name + " in " + directory;
    return {TemporaryFile(std::move(file), directory, {}, std::move(label)), std::nullopt};
}

// Keeps errno for the caller, which may decide by it.
Error TemporaryFile::failure(const char* what) const {
    const int error = errno;
    Error failed{systemError(what, label_, error), ErrorKind::File};
    errno = error;
    return failed;
}

std::optional<Error> TemporaryFile::write(std::string_view bytes) {
    if (!file_.writeAll(bytes)) return failure("write");
    return std::nullopt;
}

// The bytes are left to the system to put on the disk in its own time, as
// any program writing a file leaves them: waiting for the disk here would
// hold every download to the disk's pace. The rename makes the replacement
// whole for every reader at once either way.
std::optional<Error> TemporaryFile::finishWriting() {
    if (name_.empty()) return std::nullopt;
    if (file_.close() != 0) return failure("write");
    return std::nullopt;
}

const platform::File& TemporaryFile::file() {
    if (!file_ && !name_.empty()) {
        file_ = platform::openFile(platform::joinName(directory_, name_), platform::ReadOnly | platform::NoFollow);
    }
    return file_;
}

std::optional<Error> TemporaryFile::replace(const std::string& path) {
    if (name_.empty()) return linkUnnamed(path);
    if (!platform::replaceFile(platform::joinName(directory_, name_), path)) return failure("rename");
    name_.clear();
    // Only now: until the rename, an interruption must remove the file.
    removal_.reset();
    return std::nullopt;
}

std::optional<Error> TemporaryFile::linkUnnamed(const std::string& path) {
    // Where no file is yet, the link itself is the one step.
    if (platform::linkUnnamed(file_, path)) return std::nullopt;
    if (errno != EEXIST) return failure("link");
    // Otherwise a hidden name first, then a rename over the old file.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = platform::hiddenName(platform::splitName(path).base);
        if (platform::linkUnnamed(file_, platform::joinName(directory_, name))) {
            name_ = std::move(name);
            removal_ = noteForRemoval(directory_, name_);
            return replace(path);
        }
        if (errno != EEXIST) return failure("link");
    }
    return failure("link");
}

std::optional<Error> copyWhole(const platform::File& source, const platform::File& target, const std::string& label) {
    auto status = platform::statusOf(source);
    if (!status || !platform::copyRange(source, target, 0, status->size)) {
        return Error{systemError("write", label, errno), ErrorKind::File};
    }
    return std::nullopt;
}

}  // namespace tarnlink
