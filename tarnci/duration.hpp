// Durations on tarnci's command line: a whole number with "ms", "s", "m" or
// "h" ("500ms", "45s", "10m", "2h").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnci {

// The duration written in text, or nullopt when it is not one or exceeds a day.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

// "4.2s", "1m05s": a duration for people, to a tenth of a second below a minute.
std::string describeDuration(std::chrono::milliseconds duration);

}  // namespace tarnci
