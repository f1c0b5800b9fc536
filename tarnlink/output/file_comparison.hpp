// Compares bytes with what a file holds, piece by piece as the bytes arrive,
// so that the comparison can overlap a download and never needs a second
// copy of either. Any failure to read the file counts as "not the same".
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file.hpp"

namespace tarnlink {

class FileComparison {
public:
    // `file` is open for reading at its start, or not open when there is no
    // file to compare with. It must outlive the comparison.
    explicit FileComparison(const platform::File& file);

    // The next piece of the bytes, in order. Returns how many of its leading
    // bytes are known to equal the file's bytes at their place; after the
    // first difference, 0.
    std::size_t compareNext(std::string_view piece);

    // The length of the leading part of the bytes known to equal the file.
    std::uint64_t matched() const { return matched_; }

    // Whether every byte so far equals the file's byte at its place.
    bool sameSoFar() const { return same_; }

    // After the last piece: whether the file holds exactly the bytes compared.
    bool holdsExactly();

private:
    const platform::File& file_;
    std::optional<std::uint64_t> regularSize_;  // known for a regular file
    std::uint64_t matched_ = 0;
    bool same_ = true;
};

}  // namespace tarnlink
