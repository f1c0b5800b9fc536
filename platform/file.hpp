// One open file: owns its descriptor, closes it once, and hands back every
// failure of reading, writing and closing as an errno value. A call that a
// signal interrupts is made again, and a short write is continued, so the
// callers never see either. Files are always binary (no line-end
// translation) and are not passed on to child processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class File {
public:
    File() = default;
    explicit File(int descriptor) : descriptor_(descriptor) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int descriptor() const { return descriptor_; }
    bool isOpen() const { return descriptor_ >= 0; }
    explicit operator bool() const { return isOpen(); }
    // Gives the descriptor up without closing it.
    int release();
    // Closes the current descriptor (its failure unseen) and takes `descriptor`.
    void reset(int descriptor = -1);

    // Up to `size` bytes from the current position: the count, 0 at the end,
    // or -1 with errno set.
    std::ptrdiff_t read(char* buffer, std::size_t size) const;
    // Up to `size` bytes from `offset`, without regard to the current
    // position: the count, 0 at the end, or -1 with errno set.
    std::ptrdiff_t readAt(char* buffer, std::size_t size, std::uint64_t offset) const;
    // Exactly `size` bytes unless the file ends first: false at a failure or
    // an early end (errno EIO then).
    bool readExactly(char* buffer, std::size_t size) const;
    // All of `bytes`, however many calls it takes: false with errno set.
    bool writeAll(std::string_view bytes) const;
    // Closes now, so that a failure to close (a write the system deferred)
    // is seen: 0, or -1 with errno set. The file is closed either way.
    int close();

private:
    int descriptor_ = -1;
};

// How a file is opened; combine with |.
enum OpenFlags : unsigned {
    ReadOnly = 0,
    WriteOnly = 1u << 0,
    ReadWrite = 1u << 1,
    Create = 1u << 2,
    // With Create: fails with EEXIST when the name is taken.
    Exclusive = 1u << 3,
    Truncate = 1u << 4,
    // Fails when the name is a symbolic link (ELOOP), where links exist.
    NoFollow = 1u << 5,
    // Opening a FIFO does not wait for the other end, where FIFOs exist.
    NonBlocking = 1u << 6,
};

// Opens the file of a UTF-8 name; `permissions` for a new file (less the
// umask where there is one). Not open on failure, with errno set.
File openFile(const std::string& name, unsigned flags, unsigned permissions = 0666);

}  // namespace platform
