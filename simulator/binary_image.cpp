#include "simulator/binary_image.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace tarnsim {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest sha256(std::string_view data) {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

}  // namespace

std::string binaryImage(std::string_view program, std::string_view target) {
    std::string seed(program);
    // The null byte marks the boundary, so "ab" with "c" and "a" with "bc" give different seeds.
    seed += '\0';
    seed += target;
    const Digest first = sha256(seed);
    // Two hash bytes pick a length from 2048 to 4095: 0x12 and 0x34 make 4660, which leaves 564,
    // so 2612 bytes.
    const std::size_t length = 2048 + (static_cast<std::size_t>(first[0]) << 8 | first[1]) % 2048;

    std::string image = "tarnsim binary of " + std::string(program) + " for " + std::string(target) + "\n";
    // Counter mode: block i is SHA-256(seed, i).
    for (std::uint32_t block = 0; image.size() < length; ++block) {
        const Digest bytes = sha256(seed + '\0' + std::to_string(block));
        image.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    // Cuts off what the last whole block added beyond the chosen length.
    image.resize(length);
    return image;
}

}  // namespace tarnsim
