#include "fake_service/gzip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace fake {
namespace {

// A deflate stream writing the gzip wrapper, ended on scope exit.
class GzipDeflater {
public:
    GzipDeflater() {
        // 15 window bits plus 16 selects the gzip wrapper instead of zlib's.
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~GzipDeflater() { deflateEnd(&stream_); }
    GzipDeflater(const GzipDeflater&) = delete;
    GzipDeflater& operator=(const GzipDeflater&) = delete;

    std::string compress(std::string_view data) {
        // zlib does not write through next_in; the cast only satisfies its API.
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream_.avail_in = static_cast<uInt>(data.size());
        std::string out(deflateBound(&stream_, stream_.avail_in), '\0');
        stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        stream_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) {
            throw std::runtime_error("gzip compression failed");
        }
        out.resize(stream_.total_out);
        return out;
    }

private:
    z_stream stream_{};
};

}  // namespace

std::string gzipCompress(std::string_view data) {
    return GzipDeflater().compress(data);
}

}  // namespace fake
