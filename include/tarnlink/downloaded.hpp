// What a download hands back, and the sink a caller may take it with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnlink {

// A binary that a download fetched.
struct Downloaded {
    // The file written: the output given, or the service's name (under the
    // directory given, for DownloadBinaryInto). For DownloadBinaryTo, the
    // service's name for the binary (its last component), which names no file.
    std::string name{};
    std::uint64_t size = 0;  // the binary's size in bytes
    bool written = false;    // false when the file already held exactly these bytes
};

// Takes the binary piece by piece, in order, as it arrives (decompressed).
// Returning false stops the download: the call then fails with
// ErrorKind::File. Called on the thread that made the call.
using BinarySink = std::function<bool(std::string_view)>;

}  // namespace tarnlink
