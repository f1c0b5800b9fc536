#include "fake_service/gzip.hpp"

#include <algorithm>
#include <stdexcept>

namespace fake {

GzipWriter::GzipWriter() {
    // 15 window bits plus 16 selects the gzip wrapper instead of zlib's.
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
}

GzipWriter::~GzipWriter() {
    deflateEnd(&stream_);
}

void GzipWriter::write(std::string_view piece) {
    if (finished_) throw std::logic_error("gzip member already finished");
    // avail_in is 32 bits wide, so a larger piece goes in parts.
    constexpr std::size_t largestPart = std::size_t{1} << 30;
    while (!piece.empty()) {
        const std::size_t part = std::min(piece.size(), largestPart);
        // zlib does not write through next_in; the cast only satisfies its API.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream_.avail_in = static_cast<uInt>(part);
        deflateInto(Z_NO_FLUSH);
        piece.remove_prefix(part);
    }
}

std::string GzipWriter::finish() {
    if (finished_) throw std::logic_error("gzip member already finished");
    finished_ = true;
    deflateInto(Z_FINISH);
    return std::move(out_);
}

// Runs deflate until it has taken all input (and, when finishing, written
// the trailer), appending its output.
void GzipWriter::deflateInto(int flush) {
    char buffer[64 * 1024];
    int result = Z_OK;
    do {
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = sizeof buffer;
        result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) throw std::runtime_error("gzip compression failed");
        out_.append(buffer, sizeof buffer - stream_.avail_out);
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
}

std::string gzipCompress(std::string_view data) {
    GzipWriter writer;
    writer.write(data);
    return writer.finish();
}

}  // namespace fake
