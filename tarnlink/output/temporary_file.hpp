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

    // The file; after finishWriting, a named one opened again for reading.
    const platform::File& file();

    std::optional<Error> write(std::string_view bytes);
    // Ends the writing. A named file is closed here, so that a write its file
    // system deferred (network and user-space file systems report theirs on
    // close at the latest) fails now, before the file takes the output's
    // place; file() reopens it for reading should it still be needed. An
    // unnamed file lives on local file systems only, which report a failed
    // write at once.
    std::optional<Error> finishWriting();
    // Puts the file in place of `path` (in the directory it was made in) in
    // one step; the file is no longer temporary afterwards.
    std::optional<Error> replace(const std::string& path);

private:
    TemporaryFile(platform::File file, std::string directory, std::string name, std::string label);
    Error failure(const char* what) const;
    std::optional<Error> linkUnnamed(const std::string& path);

    platform::File file_;
    std::string directory_;
    std::string name_;  // the hidden name in directory_; empty while unnamed
    std::string label_;
    std::unique_ptr<platform::RemovalOnSignal> removal_;  // while name_ is set
};

// Copies the whole of the file `source` (from its start) to `target`, any
// kind of file; the errors name `label`.
std::optional<Error> copyWhole(const platform::File& source, const platform::File& target, const std::string& label);

}  // namespace tarnlink
