/*
 * Hashes a file in blocks of 64 KiB, so that memory use does not grow with the file's size, and
 * gives an empty text on any failure.
 */
#include "tarnci/file_digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

#include "platform/c_handle.hpp"

namespace tarnci {
namespace {

using DigestContext = platform::CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

}  // namespace

std::string fileSha256(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const DigestContext context(EVP_MD_CTX_new());
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::array<char, 1 << 16> buffer;
    while (file) {
        file.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(file.gcount());
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // still belong to the digest. They are hashed before the loop tests the stream again.
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return {};
    }
    // The loop ends on a read error just as at the end of the file; without this test the digest
    // of a partial file would be returned.
    if (file.bad()) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        // High half first, and two digits even for a small byte: 0x0a gives "0a". The 32 bytes of
        // a SHA-256 make 64 characters.
        text.push_back(hex[digest[index] >> 4]);
        text.push_back(hex[digest[index] & 0xf]);
    }
    return text;
}

}  // namespace tarnci
