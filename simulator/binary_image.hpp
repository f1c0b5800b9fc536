// The built binary of a simulated compile.
#pragma once

#include <string>
#include <string_view>

namespace tarnsim {

// The binary that compiling `program` for `target` yields: a readable first
// line naming both, then pseudo-random bytes drawn from SHA-256 of the pair,
// 2 to 4 KiB in all. The same pair always gives the same bytes; another
// pair gives other bytes and, most likely, another length.
std::string binaryImage(std::string_view program, std::string_view target);

}  // namespace tarnsim
