// Streaming decompression of a gzip-encoded answer body (one or more
// members), so that only the decompressed body is held.
#pragma once

#include "tarnlink/private_header.hpp"

#include <zlib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarnlink/error.hpp"

namespace tarnlink {

class GzipDecoder {
public:
    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Hands each decompressed piece (at most 64 KiB) of the next compressed
    // piece to `emit`, so a small input that inflates hugely never needs room
    // for all its output at once. An error from `emit` stops and is returned.
    using Emit = std::function<std::optional<Error>(std::string_view)>;
    std::optional<Error> feed(std::string_view compressed, const Emit& emit);

    // Fails when the body ended inside a gzip member.
    std::optional<Error> finish() const;

private:
    z_stream stream_{};
    bool ready_ = false;
    bool inMember_ = false;  // a member has begun and not yet ended
    bool sawMember_ = false;
};

}  // namespace tarnlink
