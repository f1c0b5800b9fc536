#include "tarnlink/exchange/gzip_decoder.hpp"

namespace tarnlink {
namespace {

// 16 + MAX_WBITS: expect the gzip wrapper, not zlib's.
constexpr int gzipWindowBits = 16 + MAX_WBITS;

}  // namespace

GzipDecoder::GzipDecoder() {
    ready_ = inflateInit2(&stream_, gzipWindowBits) == Z_OK;
}

GzipDecoder::~GzipDecoder() {
    if (ready_) inflateEnd(&stream_);
}

std::optional<Error> GzipDecoder::feed(std::string_view compressed, const Emit& emit) {
    if (!ready_) return Error{"gzip: cannot start decompression", ErrorKind::OutOfMemory};
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream_.avail_in = static_cast<uInt>(compressed.size());
    char piece[64 * 1024];
    while (stream_.avail_in > 0) {
        if (!inMember_ && sawMember_) inflateReset(&stream_);  // a further member follows
        inMember_ = true;
        sawMember_ = true;
        stream_.next_out = reinterpret_cast<Bytef*>(piece);
        stream_.avail_out = sizeof piece;
        int result = inflate(&stream_, Z_NO_FLUSH);
        if (stream_.avail_out < sizeof piece) {
            if (auto error = emit(std::string_view(piece, sizeof piece - stream_.avail_out))) return error;
        }
        if (result == Z_STREAM_END) {
            inMember_ = false;
        } else if (result == Z_BUF_ERROR) {
            break;  // no progress possible until more input arrives
        } else if (result != Z_OK) {
            return Error{std::string("gzip: ") + (stream_.msg ? stream_.msg : "invalid compressed data"), ErrorKind::Undecodable};
        }
    }
    return std::nullopt;
}

std::optional<Error> GzipDecoder::finish() const {
    // An empty body is an empty answer; a member cut short is an error.
    if (inMember_) return Error{"gzip: unexpected EOF", ErrorKind::Undecodable};
    return std::nullopt;
}

}  // namespace tarnlink
