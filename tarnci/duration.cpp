/*
 * Converts between durations and their short text forms, strictly when reading a command-line
 * value and with rounding down when describing one for people.
 */
#include "tarnci/duration.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace tarnci {
namespace {

constexpr std::uint64_t longestMilliseconds = 24ull * 60 * 60 * 1000;

struct Unit {
    std::string_view suffix;
    std::uint64_t milliseconds;
};

// "ms" before "m" and "s", so that the longest suffix is tried first.
constexpr Unit units[] = {{"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};

}  // namespace

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
    for (const Unit& unit : units) {
        if (!text.ends_with(unit.suffix)) continue;
        const std::string_view digits = text.substr(0, text.size() - unit.suffix.size());
        std::uint64_t count = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
        // The whole text before the suffix must be digits, so "1.5s", "-5s" and a bare "s" are
        // refused.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // Dividing the limit keeps the multiplication below from overflowing. For "h" the quotient
        // is 86400000 / 3600000 = 24, so "24h" passes and "25h" does not.
        if (count > longestMilliseconds / unit.milliseconds) return std::nullopt;
        return std::chrono::milliseconds(static_cast<std::int64_t>(count * unit.milliseconds));
    }
    return std::nullopt;
}

std::string describeDuration(std::chrono::milliseconds duration) {
    // A negative duration is shown as zero. Fractions are cut, not rounded: 4290 ms gives "4.2s",
    // 59999 ms "59.9s" and 65000 ms "1m05s".
    const long long total = duration.count() < 0 ? 0 : duration.count();
    char text[48];
    if (total < 60'000) {
        std::snprintf(text, sizeof text, "%lld.%llds", total / 1000, (total % 1000) / 100);
    } else {
        std::snprintf(text, sizeof text, "%lldm%02llds", total / 60'000, (total % 60'000) / 1000);
    }
    return text;
}

}  // namespace tarnci
