#include "tarnlink/output/file_comparison.hpp"

#include <algorithm>
#include <cstring>

#include "platform/file_system.hpp"

namespace tarnlink {

FileComparison::FileComparison(const platform::File& file) : file_(file) {
    auto status = file_ ? platform::statusOf(file_) : std::nullopt;
    if (!status) {
        same_ = false;
        return;
    }
    if (status->kind == platform::FileKind::Regular) regularSize_ = status->size;
}

std::size_t FileComparison::compareNext(std::string_view piece) {
    // Stops reading at the first difference, and once the file would have to
    // be longer than a regular file of known size is: the bytes up to its end
    // may still match.
    std::size_t equal = 0;
    char buffer[16 * 1024];
    while (same_ && equal < piece.size()) {
        std::size_t length = std::min(piece.size() - equal, sizeof buffer);
        if (regularSize_) length = static_cast<std::size_t>(std::min<std::uint64_t>(length, *regularSize_ - matched_));
        if (length == 0 || !file_.readExactly(buffer, length)) {
            same_ = false;
            break;
        }
        // The first differing byte ends the match exactly there; memcmp
        // first, as the equal case is the common one and the fast one.
        const char* at = piece.data() + equal;
        std::size_t run = length;
        if (std::memcmp(at, buffer, length) != 0) {
            run = static_cast<std::size_t>(std::mismatch(at, at + length, buffer).first - at);
        }
        equal += run;
        matched_ += run;
        if (run < length) same_ = false;
    }
    return equal;
}

bool FileComparison::holdsExactly() {
    if (!same_) return false;
    if (regularSize_) return matched_ == *regularSize_;
    // A device or other file: it must end where the bytes end (and a device
    // that never ends cannot hold the run: one more byte decides).
    char extra = 0;
    return file_.read(&extra, 1) == 0;
}

}  // namespace tarnlink
