/*
 * Returns the version string that a macro supplies at compile time.
 */
#include "tarnlink/version.hpp"

namespace tarnlink {

std::string_view Version() {
    return TARNLINK_VERSION_STRING;
}

}  // namespace tarnlink
