// A temporary file that a download is written into before it takes the
// output's place, so the output is never seen half-written.
//
// Unnamed where the system and the file system allow (Linux's O_TMPFILE), so
// that a killed run leaves nothing behind; otherwise a hidden
// ".NAME.tarnbuild-XXXXXX" beside the output, removed again unless it took
// the output's place, and noted for removal should the user interrupt the
// program (platform/removal_on_signal.hpp).
//
// The environment variable TARNLINK_NAMED_TEMPORARY, when not empty, makes
// every such file a named one, as on a file system without unnamed files, so
// that tests reach that road anywhere.
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file.hpp"
#include "platform/removal_on_signal.hpp"
#include "tarnlink/error.hpp"

namespace tarnlink {

class TemporaryFile {
public:
    // A file in `directory` that can later replace `directory`/`base`,
    // created with mode 0666 less the umask. Errors name `label`; on failure
    // returns the errno value.
    static std::pair<std::optional<TemporaryFile>, int> beside(const std::string& directory, const std::string& base,
                                                               std::string label);
    // A file that is never visible, in the temporary directory, for bytes that
    // are copied into `name` afterwards.
    static std::pair<std::optional<TemporaryFile>, std::optional<Error>> elsewhere(const std::string& name);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    const platform::File& file() const { return file_; }

    std::optional<Error> write(std::string_view bytes);
    // Whether the bytes written are handed to the disk as they come (the
    // default), or left in memory for a while, as for a file that will most
    // likely be thrown away.
    void setWriteback(bool on) { writeback_ = on; }
    // Flushes the bytes to the disk.
    std::optional<Error> sync();
    // Puts the file in place of `path` (in the directory it was made in) in
    // one step; the file is no longer temporary afterwards.
    std::optional<Error> replace(const std::string& path);

private:
    TemporaryFile(platform::File file, std::string directory, std::string name, std::string label);
    Error failure(const char* what) const;
    std::optional<Error> linkUnnamed(const std::string& path);

    platform::File file_;
    std::uint64_t written_ = 0;       // the file's length so far
    std::uint64_t handedToDisk_ = 0;  // the length whose writeback has been started
    std::string directory_;
    std::string name_;  // the hidden name in directory_; empty while unnamed
    std::string label_;
    bool writeback_ = true;
    std::unique_ptr<platform::RemovalOnSignal> removal_;  // while name_ is set
};

// Copies the whole of the file `source` (from its start) to `target`, any
// kind of file; the errors name `label`.
std::optional<Error> copyWhole(const platform::File& source, const platform::File& target, const std::string& label);

}  // namespace tarnlink
