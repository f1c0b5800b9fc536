// Reading the accounts file: bounded in size, since it may be anything a
// path names (a device, an endless pipe), and given up at a stop request,
// since it may never end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/stop_signals.hpp"

namespace tarnsim {

constexpr std::size_t accountsFileBytes = 1024 * 1024;

// The whole file. Throws std::runtime_error naming the file when it cannot
// be read or holds more than accountsFileBytes.
std::string readAccountsFile(const std::filesystem::path& path);

// The same, while `signals` are watched: nullopt when a stop request came
// before the file was read, its name ("SIGTERM", ...) in `stopRequest`.
std::optional<std::string> readAccountsFileUnlessStopped(const std::filesystem::path& path,
                                                         const platform::StopSignals& signals,
                                                         std::string& stopRequest);

}  // namespace tarnsim
