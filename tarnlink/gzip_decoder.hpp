// Streaming decompression of a gzip-encoded answer body (one or more
// members), so that only the decompressed body is held.
#pragma once

#include <zlib.h>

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

    // Decompresses the next piece of the body, appending to out.
    std::optional<Error> feed(std::string_view compressed, std::string& out);

    // Fails when the body ended inside a gzip member.
    std::optional<Error> finish() const;

private:
    z_stream stream_{};
    bool ready_ = false;
    bool inMember_ = false;  // a member has begun and not yet ended
    bool sawMember_ = false;
};

}  // namespace tarnlink
