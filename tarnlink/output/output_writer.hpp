// Takes a download piece by piece as it arrives and puts it into the output
// file in constant memory, leaving a file that already holds the same bytes
// untouched.
//
// Every byte that arrives goes to a temporary file beside the output, and
// is compared with the current file on the way. When the download ends
// equal to the current file, and that file did not change meanwhile (size,
// modification and status-change times, identity), the temporary file is
// dropped and the output left untouched; a temporary file that could not be
// written then fails nothing. Otherwise the temporary file, which holds
// exactly the download and no byte of the current file, is flushed to the
// disk, given the current file's mode and owner, and renamed over the
// output: a failed or killed run leaves the current file as it was. What
// cannot be replaced that way is written in place from a temporary copy
// elsewhere. A pipe, FIFO or character device gets the bytes straight.
#pragma once

#include "tarnlink/private_header.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarnlink/error.hpp"
#include "tarnlink/output/file_comparison.hpp"
#include "tarnlink/output/output_target.hpp"
#include "tarnlink/output/temporary_file.hpp"

namespace tarnlink {

class OutputWriter {
public:
    // A download larger than `sizeLimit` bytes is stopped.
    OutputWriter(OutputTarget target, std::uint64_t sizeLimit);
    // The comparison refers to the target's file: the writer stays put.
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // The next piece of the download. An error stops the download.
    std::optional<Error> take(std::string_view piece);

    // After the whole download has arrived: puts it in place unless the file
    // already holds it. Returns whether the file was written.
    std::pair<bool, std::optional<Error>> finish();

    std::uint64_t size() const { return size_; }

private:
    std::optional<Error> takeIntoStream(std::string_view piece);
    std::optional<Error> openStream();
    std::optional<Error> spoolPiece(std::string_view piece);
    std::optional<Error> startSpool();
    bool currentFileUnchanged() const;
    std::optional<Error> moveIntoPlace();
    std::optional<Error> copyIntoPlace();
    std::optional<Error> matchOwnerAndMode();

    OutputTarget target_;
    std::uint64_t sizeLimit_;
    FileComparison comparison_;
    std::optional<TemporaryFile> spool_;
    // Why the temporary file holds less than the download; reported only if
    // the download differs from the current file.
    std::optional<Error> spoolError_;
    platform::File stream_;
    std::uint64_t size_ = 0;
};

}  // namespace tarnlink
