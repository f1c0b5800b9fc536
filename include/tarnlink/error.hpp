// The error indication that the library's operations return.
#pragma once

#include <string>

namespace tarnlink {

struct Error {
    std::string message;
};

}  // namespace tarnlink
