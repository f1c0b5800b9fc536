/*
 * Decides where a binary named by the service may be stored, and separately computes a file's
 * digest. placeBinary cuts the name to its last component and tests it, then makes the directory
 * and looks at what already has that name; the first failed step returns an Error of kind File and
 * no place. fileSha256 reports failure as empty text.
 */
#include "tarnci/binary_file.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/file_system.hpp"
#include "tarnlink/output_target.hpp"
#include "text/utf8.hpp"
#include "text/visible_text.hpp"

namespace tarnci {
namespace {

using tarnlink::Error;
using tarnlink::ErrorKind;

// A control character, a direction-changing or hidden format character, or a
// byte outside well-formed UTF-8 that a terminal might take for a control.
bool holdsControlOrHiddenFormat(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x20 || byte == 0x7f) return true;
        const text::DecodedRune rune = text::decodeUtf8(name.substr(at));
        // Length zero means no valid sequence starts here. The byte is skipped alone so that
        // scanning resumes at the next one: a lone 0x9b is rejected, a lone 0xff passes.
        if (rune.length == 0) {
            if (byte >= 0x80 && byte <= 0x9f) return true;
            ++at;
            continue;
        }
        if (text::isHiddenFormat(rune.codePoint)) return true;
        at += rune.length;
    }
    return false;
}

Error refused(const std::string& name, const std::string& why) {
    return Error{"refusing the file name \"" + name + "\" chosen by the service: " + why, ErrorKind::File};
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::pair<std::optional<BinaryPlace>, std::optional<Error>> placeBinary(const std::string& directory,
                                                                       const std::string& binary) {
    BinaryPlace place{.directory = directory, .name = tarnlink::lastComponent(binary)};
    const std::string& name = place.name;
    if (name.empty()) return {std::nullopt, refused(name, "it is empty")};
    if (name.front() == '.') return {std::nullopt, refused(name, "it begins with \".\"")};
    if (holdsControlOrHiddenFormat(name)) return {std::nullopt, refused(name, "it holds a control character")};
    if (!platform::isSingleComponent(name)) return {std::nullopt, refused(name, "it names a drive or a stream")};

    // Made only after the name tests, so a name they refuse creates no directory. One that already
    // exists is not a failure.
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    if (failure) return {std::nullopt, Error{"make directory " + directory + ": " + failure.message(), ErrorKind::File}};
    place.path = (std::filesystem::path(directory) / name).string();
    if (auto entry = platform::statusOf(place.path, false); entry && entry->kind != platform::FileKind::Regular) {
        return {std::nullopt, refused(name, "it names an entry that is not a plain file")};
    }
    return {std::move(place), std::nullopt};
}

std::string fileSha256(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    if (!file || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::array<char, 1 << 16> buffer;
    // The last read usually comes up short and fails the stream, yet its bytes belong to the
    // digest, so they are hashed before the condition is tested again. A file of 70000 bytes is
    // read as 65536 and 4464.
    while (file) {
        file.read(buffer.data(), buffer.size());
        const auto got = static_cast<std::size_t>(file.gcount());
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) return {};
    }
    // End of file ends the loop too; without this test a read error could yield the digest of a
    // partial file.
    if (file.bad()) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int index = 0; index < length; ++index) {
        // High half first, so the byte 0x3a becomes "3a".
        text.push_back(hex[digest[index] >> 4]);
        text.push_back(hex[digest[index] & 0xf]);
    }
    return text;
}

}  // namespace tarnci
