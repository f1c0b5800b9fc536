// Writing a file so that it appears whole or not at all.
#include <cerrno>
#include <system_error>
#include <utility>

#include "certificates/certificates.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/hidden_file.hpp"

namespace certificates {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!kept_) platform::removeFile(path_);
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode) {
    // Made with mode 0600, so that a key is never readable by others, not
    // even for a moment.
    const platform::NameParts parts = platform::splitName(path.string());
    platform::HiddenFile hidden = platform::createHiddenFile(parts.directory, parts.base, 0600);
    if (hidden.name.empty()) {
        errno = hidden.error;
        throwErrno("create a temporary file for " + path.string());
    }
    platform::File& file = hidden.file;
    TemporaryName temporary(platform::joinName(parts.directory, hidden.name));
    if (!file.writeAll(content)) throwErrno("write " + temporary.path());
    if (!platform::setPermissions(file, mode)) throwErrno("chmod " + temporary.path());
    if (!platform::syncToDisk(file)) throwErrno("fsync " + temporary.path());
    if (file.close() != 0) throwErrno("close " + temporary.path());
    if (!platform::replaceFile(temporary.path(), path.string())) throwErrno("rename to " + path.string());
    temporary.keep();
}

}  // namespace certificates
