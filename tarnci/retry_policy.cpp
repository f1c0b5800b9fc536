/*
 * Sorts errors into those worth another try and computes a growing, randomised wait; counting the
 * retries is left to the caller.
 */
#include "tarnci/retry_policy.hpp"

#include <algorithm>

namespace tarnci {

bool isTransient(const tarnlink::Error& error) {
    using tarnlink::ErrorKind;
    switch (error.kind) {
        case ErrorKind::Transport:
        case ErrorKind::Tls:
        case ErrorKind::Timeout: return true;
        case ErrorKind::HttpStatus:
            return error.httpStatus == 502 || error.httpStatus == 503 || error.httpStatus == 504;
        default: return false;
    }
}

Backoff::Backoff(std::chrono::milliseconds first, std::uint64_t seed) : first_(first), generator_(seed) {}

std::chrono::milliseconds Backoff::waitBefore(int retry) {
    constexpr double longest = 60'000;
    // With first at 2000 ms, retry 3 gives 2000 * 4 = 8000, so the wait is 4000 to 8000 ms. The
    // clamp keeps the shift valid, and a retry below 1 counts as 1.
    const double full = std::min(
        longest, static_cast<double>(first_.count()) * static_cast<double>(1ull << std::clamp(retry - 1, 0, 20)));
    std::uniform_real_distribution<double> share(0.5, 1.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(full * share(generator_)));
}

}  // namespace tarnci
