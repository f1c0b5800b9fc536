// Decodes arbitrary bytes with the streaming gzip decoder, fed in pieces whose
// sizes the input chooses, and compares with zlib inflating each member from
// the whole remaining input at once.
//
// The first byte picks the mode: odd, the rest is taken as a gzip body as it
// stands; even, the rest is the plain text, which is compressed here into one
// or two members (the second byte says where to split and whether to flip a
// byte of the result), so the decoder sees valid bodies too.
//
// Properties: no crash, leak or undefined behaviour; the decoder succeeds
// exactly when the whole-input inflate does, with the same output; a body
// made here from a text, left intact, decodes to that text.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/exchange/gzip_decoder.hpp"

namespace {

using tarnfuzz::check;

constexpr int gzipWindowBits = 16 + MAX_WBITS;

std::string compress(std::string_view text) {
    z_stream stream{};
    check(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflate starts");
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    check(deflate(&stream, Z_FINISH) == Z_STREAM_END, "deflate finishes in its bound");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Each member inflated from the whole remaining input in one go (the output
// grows as needed); nullopt when the input is not a sequence of whole members.
std::optional<std::string> inflateWhole(std::string_view body) {
    std::string out;
    while (!body.empty()) {
        z_stream stream{};
        check(inflateInit2(&stream, gzipWindowBits) == Z_OK, "inflate starts");
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(body.size());
        int result = Z_OK;
        std::string member(body.size() * 4 + 64, '\0');
        std::size_t produced = 0;
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(member.data() + produced);
            stream.avail_out = static_cast<uInt>(member.size() - produced);
            result = inflate(&stream, Z_FINISH);
            produced = stream.total_out;
            if (result != Z_BUF_ERROR || stream.avail_out != 0) break;
            member.resize(member.size() * 2);  // out of room, not out of input
        }
        const std::size_t consumed = stream.total_in;
        inflateEnd(&stream);
        if (result != Z_STREAM_END) return std::nullopt;
        out.append(member, 0, produced);
        body.remove_prefix(consumed);
    }
    return out;
}

struct Streamed {
    bool ok = true;
    std::string out;
};

// Piece sizes come from `sizes`, cycling; a zero gives an empty piece. With
// no size above zero the body goes in one piece.
Streamed decodeInPieces(std::string_view body, std::string_view sizes) {
    if (sizes.find_first_not_of('\0') == std::string_view::npos) sizes = {};
    tarnlink::GzipDecoder decoder;
    Streamed result;
    std::size_t turn = 0;
    while (!body.empty()) {
        const std::size_t wanted =
            sizes.empty() ? body.size() : static_cast<unsigned char>(sizes[turn++ % sizes.size()]);
        const std::string_view piece = body.substr(0, wanted);
        body.remove_prefix(piece.size());
        const auto append = [&result](std::string_view decoded) -> std::optional<tarnlink::Error> {
            result.out.append(decoded);
            return std::nullopt;
        };
        if (decoder.feed(piece, append)) {
            result.ok = false;
            return result;
        }
    }
    result.ok = !decoder.finish();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool raw = (data[0] & 1) != 0;
    const std::size_t sizesLength = data[1] % 8;
    if (size < 3 + sizesLength) return 0;
    const std::string_view sizes(reinterpret_cast<const char*>(data + 2), sizesLength);
    const std::string_view rest(reinterpret_cast<const char*>(data + 2 + sizesLength), size - 2 - sizesLength);

    std::string body;
    std::optional<std::string> madeFrom;
    if (raw) {
        body = std::string(rest);
    } else {
        const std::uint8_t control = data[2 + sizesLength];
        const std::string_view text = rest.substr(1);
        const std::size_t split = control % (text.size() + 1);
        body = compress(text.substr(0, split));
        if ((control & 0x80) != 0) body += compress(text.substr(split));
        if ((control & 0x40) != 0 && !body.empty()) {
            body[(control * 7u) % body.size()] ^= static_cast<char>(1u << (control % 8));
        } else {
            madeFrom = (control & 0x80) != 0 ? std::string(text) : std::string(text.substr(0, split));
        }
    }

    const Streamed streamed = decodeInPieces(body, sizes);
    const std::optional<std::string> whole = inflateWhole(body);
    check(streamed.ok == whole.has_value(), "the decoder fails exactly when whole-input inflate does");
    if (whole) check(streamed.out == *whole, "the decoder's output equals whole-input inflate's");
    if (madeFrom) {
        check(streamed.ok, "an intact body decodes");
        check(streamed.out == *madeFrom, "an intact body decodes to its text");
    }
    return 0;
}
