#include "simulator/ready_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnsim {
namespace {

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
    for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::runtime_error failure(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error("cannot " + what + " " + path.string() + ": " + std::strerror(errno));
}

// Closes the descriptor and removes the temporary file unless kept.
struct TemporaryFile {
    int descriptor = -1;
    std::string name;
    bool keep = false;
    ~TemporaryFile() {
        if (descriptor >= 0) ::close(descriptor);
        if (!keep) ::unlink(name.c_str());
    }
};

}  // namespace

std::string readyFileText(const std::string& baseUrl, const std::filesystem::path& caFile) {
    return "TARNSIM_URL=" + shellWord(baseUrl) + "\nTARNSIM_CA_FILE=" + shellWord(caFile.string()) + "\n";
}

ReadyFile::ReadyFile(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

ReadyFile::~ReadyFile() {
    if (!written_) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void ReadyFile::write(const std::string& text) {
    TemporaryFile temporary{.name = path_.string() + ".XXXXXX"};
    std::vector<char> pattern(temporary.name.begin(), temporary.name.end());
    pattern.push_back('\0');
    temporary.descriptor = ::mkstemp(pattern.data());
    if (temporary.descriptor < 0) {
        temporary.keep = true;  // nothing was made
        throw failure("make a file beside", path_);
    }
    temporary.name = pattern.data();
    // Readable by others, as a file the shell would make: it holds no secret.
    ::fchmod(temporary.descriptor, 0644);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(temporary.descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw failure("write", temporary.name);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::rename(temporary.name.c_str(), path_.c_str()) != 0) throw failure("rename a file to", path_);
    temporary.keep = true;
    written_ = true;
}

}  // namespace tarnsim
