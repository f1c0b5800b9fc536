// Writing a file so that it appears whole or not at all.
#include <cerrno>
#include <system_error>
#include <utility>

#include "certificates/certificates.hpp"
#include "platform/file.hpp"
#include "platform/file_system.hpp"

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

std::string randomSuffix() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    platform::randomBytes(bytes, sizeof bytes);
    std::string suffix(1, '.');
    for (unsigned char byte : bytes) suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// A new file beside `path`, made with mode 0600 so that a key is never
// readable by others, not even for a moment.
std::pair<platform::File, std::string> createBeside(const std::filesystem::path& path) {
    using namespace platform;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = path.string() + randomSuffix();
        File file = openFile(name, ReadWrite | Create | Exclusive | NoFollow, 0600);
        if (file || errno != EEXIST) return {std::move(file), std::move(name)};
    }
    return {};
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode) {
    auto [file, name] = createBeside(path);
    if (!file) throwErrno("create a temporary file for " + path.string());
    TemporaryName temporary(std::move(name));
    if (!file.writeAll(content)) throwErrno("write " + temporary.path());
    if (!platform::setPermissions(file, mode)) throwErrno("chmod " + temporary.path());
    if (!platform::syncToDisk(file)) throwErrno("fsync " + temporary.path());
    if (file.close() != 0) throwErrno("close " + temporary.path());
    if (!platform::replaceFile(temporary.path(), path.string())) throwErrno("rename to " + path.string());
    temporary.keep();
}

}  // namespace certificates
