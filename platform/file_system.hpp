// What the download and the simulator need of the file system, in one form
// for every system: file status, replacing a file in one step, the
// temporary directory, flushing to the disk and fast copies. Names are
// UTF-8. A failure leaves errno set, so that callers can word it and decide
// by it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.hpp"

namespace platform {

// Device is a character device (a terminal, /dev/null); Fifo is also a pipe.
enum class FileKind { Regular, Directory, SymbolicLink, Fifo, Socket, Device, BlockDevice, Other };

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::uint64_t links = 1;  // names of the file (hard links)
    // Which file it is: equal for two statuses of the same file.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    unsigned permissions = 0;  // the mode's permission bits (07777)
    // The last modification, in nanoseconds since 1970 (as finely as the
    // system keeps it), and the last change of the file's status.
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // Owner and group where the system has them (-1 where not).
    long long owner = -1;
    long long group = -1;
};

// A file name split at its last directory separator ("/"; on Windows also
// "\\" and a drive's ":"): the directory, "." when there is none, and the
// last component.
struct NameParts {
    std::string directory;
    std::string base;
};
NameParts splitName(const std::string& name);
// The name of `base` in `directory`: a separator between the two unless the
// directory ends in one or, on Windows, is a drive's "C:", which names that
// drive's current directory ("C:/" would be its root).
std::string joinName(const std::string& directory, const std::string& base);
// Whether `name` can only name an entry of the current directory: no
// directory separator and, on Windows, no drive or stream (":").
bool isSingleComponent(const std::string& name);

// The status of an open file.
std::optional<FileStatus> statusOf(const File& file);
// The status of a named file; with `followLinks` false, of a link itself.
std::optional<FileStatus> statusOf(const std::string& name, bool followLinks);

// The file a symbolic link finally leads to, as an absolute name; nothing
// when it leads nowhere yet or the system has no links.
std::optional<std::string> resolvedName(const std::string& name);

// Whether this process may write the named file (with its effective ids).
bool mayWrite(const std::string& name);

// Gives `file` the permission bits `permissions` (07777), where the system
// has them.
bool setPermissions(const File& file, unsigned permissions);
// Gives `file` the permission bits and, as far as the process may, the owner
// and group of `like`. Systems without them have nothing to match.
bool matchOwnerAndMode(const File& file, const FileStatus& like);

// Puts the file `from` in the place of `to` in one step: `to` is the old
// file or the new one, never missing or half-written, even when it exists.
// `from` may be open; `to` must not be open in this process (Windows refuses
// to replace an open file).
bool replaceFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& name);

// The directory for temporary files: $TMPDIR (or the system's equivalent),
// else the system's default.
std::string temporaryDirectory();

// A file in `directory` that has no name (and so vanishes with the process)
// and can be given one later by linkUnnamed; not open (errno EOPNOTSUPP)
// where the system or the file system has none.
File openUnnamed(const std::string& directory);
// Gives a file from openUnnamed the name `name`; EEXIST when it is taken.
bool linkUnnamed(const File& file, const std::string& name);

// Flushes the file's bytes to the disk.
bool syncToDisk(const File& file);

// Appends source bytes [offset, end) at the target's current position, in the
// fastest way the two files allow. A source that ends early fails with EIO.
bool copyRange(const File& source, const File& target, std::uint64_t offset, std::uint64_t end);

// Fills `bytes` with random bytes from the system, or with bytes that at
// least differ between processes and runs when it has none.
void randomBytes(unsigned char* bytes, std::size_t count);

}  // namespace platform
