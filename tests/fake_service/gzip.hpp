// gzip compression for the fake service's answers.
#pragma once

#include <string>
#include <string_view>

namespace fake {

// `data` as a complete gzip stream (RFC 1952). Throws std::runtime_error if
// zlib fails.
std::string gzipCompress(std::string_view data);

}  // namespace fake
