/*
 * A fixed table of platforms and a linear search over it. Both functions hand out views of string
 * literals, so their results stay valid for the whole run.
 */
#include "simulator/platforms.hpp"

#include <algorithm>
#include <array>

namespace tarnsim {
namespace {

// Identifiers are unique but targets need not be: "mbed-lpc1768" and "LPC1768" both build for
// LPC1768.
constexpr std::array platforms = {
    Platform{"mbed-lpc1768", "LPC1768", ".bin"},
    Platform{"LPC1768", "LPC1768", ".bin"},
    Platform{"K64F", "K64F", ".bin"},
    Platform{"NUCLEO_F401RE", "NUCLEO_F401RE", ".bin"},
    Platform{"NUCLEO_F446RE", "NUCLEO_F446RE", ".bin"},
    Platform{"DISCO_L475VG_IOT01A", "DISCO_L475VG_IOT01A", ".bin"},
    Platform{"NRF52_DK", "NRF52_DK", ".hex"},
};

}  // namespace

std::span<const Platform> knownPlatforms() {
    return platforms;
}

std::optional<Platform> findPlatform(std::string_view id) {
    // The comparison is exact, letter case included: "K64F" is found, "k64f" is not.
    const auto found = std::find_if(platforms.begin(), platforms.end(), [&](const Platform& p) { return p.id == id; });
    if (found == platforms.end()) return std::nullopt;
    return *found;
}

}  // namespace tarnsim
