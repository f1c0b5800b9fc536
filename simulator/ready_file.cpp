/*
 * Publishes a small file of shell assignments so that a reader sees either no file or the complete
 * text. The constructor clears the path, write() fills a hidden file in the same directory and
 * renames it into place, and the destructor removes the result only if that rename succeeded.
 */
#include "simulator/ready_file.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "platform/file_system.hpp"
#include "platform/hidden_file.hpp"

namespace tarnsim {
namespace {

// An empty value passes, and so is written as nothing after the equals sign, which the shell reads
// as an empty assignment.
bool shellSafe(std::string_view value) {
    constexpr std::string_view marks = "_./:@%+,=-";
    for (const char c : value) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric && marks.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::string shellWord(const std::string& value) {
    if (shellSafe(value)) return value;
    std::string quoted = "'";
    // A single quote cannot appear inside single quotes, so each one closes the quoting, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Reads errno, so it must be called before anything else can change it.
std::runtime_error failure(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

// Removes the temporary file unless kept.
struct TemporaryName {
    std::string name;
    bool keep = false;
    ~TemporaryName() {
        if (!keep) platform::removeFile(name);
    }
};

}  // namespace

std::string readyFileText(const std::string& baseUrl, const std::filesystem::path& caFile) {
    return "TARNSIM_URL=" + shellWord(baseUrl) + "\nTARNSIM_CA_FILE=" + shellWord(caFile.string()) + "\n";
}

ReadyFile::ReadyFile(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ignored;
    // The error is discarded, so a path where nothing exists yet is no failure.
    std::filesystem::remove(path_, ignored);
}

ReadyFile::~ReadyFile() {
    if (!written_) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void ReadyFile::write(const std::string& text) {
    const platform::NameParts parts = platform::splitName(path_.string());
    platform::HiddenFile hidden = platform::createHiddenFile(parts.directory, parts.base);
    if (hidden.name.empty()) {
        // The creation error comes back in the result, so it is put into errno, where failure()
        // looks for it.
        errno = hidden.error;
        throw failure("make a file beside", path_);
    }
    // From here each throw removes the temporary file as the stack unwinds. The exception's text
    // is built before that removal, which therefore cannot disturb the errno it reports.
    TemporaryName temporary{platform::joinName(parts.directory, hidden.name)};
    // Readable by others, as a file the shell would make: it holds no secret.
    platform::setPermissions(hidden.file, 0644);
    if (!hidden.file.writeAll(text)) throw failure("write", temporary.name);
    if (!platform::replaceFile(temporary.name, path_.string())) throw failure("rename a file to", path_);
    // After the rename the temporary name no longer belongs to this call, so its removal is
    // switched off.
    temporary.keep = true;
    written_ = true;
}

}  // namespace tarnsim
