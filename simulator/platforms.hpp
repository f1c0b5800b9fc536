// The target platforms the simulator compiles for.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tarnsim {

struct Platform {
    std::string_view id{};         // as the start request names it: "mbed-lpc1768"
    std::string_view target{};     // the build target, part of the binary's name: "LPC1768"
    std::string_view extension{};  // of the binary: ".bin" or ".hex"
};

// Every known platform, in a fixed order.
std::span<const Platform> knownPlatforms();

// The platform with exactly this identifier; nullopt when unknown.
std::optional<Platform> findPlatform(std::string_view id);

}  // namespace tarnsim
