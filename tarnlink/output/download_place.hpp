// Where a download goes: a file named by the caller or by the service, or
// the caller's sink.
#pragma once

#include "tarnlink/private_header.hpp"

#include <string>

#include "tarnlink/downloaded.hpp"

namespace tarnlink {

struct DownloadPlace {
    std::string output{};              // the caller's file name; empty: the service's name
    std::string directory{};           // where the service's name is taken; empty: the current directory
    const BinarySink* sink = nullptr;  // when set, the binary goes here and no file is touched
};

}  // namespace tarnlink
