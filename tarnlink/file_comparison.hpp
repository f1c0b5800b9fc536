// Compares bytes with what a file holds, piece by piece as the bytes arrive,
// so that the comparison can overlap a download and never needs a second
// copy of either. Any failure to read the file counts as "not the same".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarnlink/file_descriptor.hpp"

namespace tarnlink {

class FileComparison {
public:
    explicit FileComparison(const std::string& name);

    // The next piece of the bytes, in order.
    void compareNext(std::string_view piece);

    // The number of bytes compared so far.
    std::uint64_t compared() const { return compared_; }

    // After the last piece: whether the file holds exactly the bytes compared.
    bool holdsExactly();

private:
    bool readExactly(char* buffer, std::size_t length);

    FileDescriptor file_;
    std::optional<std::uint64_t> regularSize_;  // known for a regular file
    std::uint64_t compared_ = 0;
    bool same_ = true;
};

}  // namespace tarnlink
