// Turns failed OpenSSL calls into certificates::Error.
#pragma once

#include <string>

namespace certificates {

// Throws Error with `step` and the reasons on OpenSSL's error queue, which
// it empties.
[[noreturn]] void throwOpenSslError(const std::string& step);

// OpenSSL's calls report success as 1 (or a positive count).
inline void check(int result, const std::string& step) {
    if (result <= 0) throwOpenSslError(step);
}

template <typename T>
T* check(T* pointer, const std::string& step) {
    if (pointer == nullptr) throwOpenSslError(step);
    return pointer;
}

}  // namespace certificates
