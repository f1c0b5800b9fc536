// The SHA-256 of a binary tarnci saved, for the JSON report.
#pragma once

#include <string>

namespace tarnci {

// The SHA-256 of the file, in lower-case hexadecimal; empty when it cannot
// be read.
std::string fileSha256(const std::string& path);

}  // namespace tarnci
