// gzip compression for the fake service's answers and the tests' bodies.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace fake {

// One gzip member (RFC 1952) made piece by piece, so a test can compress a
// body far larger than it wants to hold uncompressed (a gzip bomb, a 1 GiB
// download). Throws std::runtime_error if zlib fails.
class GzipWriter {
public:
    GzipWriter();
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    void write(std::string_view piece);
    // The complete member; the writer takes nothing more.
    std::string finish();

private:
    void deflateInto(int flush);

    z_stream stream_{};
    std::string out_;
    bool finished_ = false;
};

// `data` as a complete gzip member.
std::string gzipCompress(std::string_view data);

}  // namespace fake
