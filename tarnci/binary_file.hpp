// Where a board's binary goes: the board's own directory under the output
// directory, and in it the service's name for the binary, with the rules
// tarnbuild applies to a name the service chose (only its last component; no
// hidden name, no control or direction-changing character; an existing
// entry of that name must be a plain file).
#pragma once

#include <optional>
#include <string>

#include "tarnlink/error.hpp"

namespace tarnci {

struct BinaryPlace {
    std::string directory{};  // made if missing
    std::string name{};       // the last component of the service's name
    std::string path{};       // directory + "/" + name
};

// The place for `binary` (the service's name) in `directory`, with the
// directory made; or why the name or the directory cannot be used.
std::pair<std::optional<BinaryPlace>, std::optional<tarnlink::Error>> placeBinary(const std::string& directory,
                                                                                 const std::string& binary);

// The SHA-256 of the file, in lower-case hexadecimal; empty when it cannot
// be read.
std::string fileSha256(const std::string& path);

}  // namespace tarnci
