// Runs one command against a fresh simulator (tarnsim's arguments after its
// options), with the simulator's address in the command's environment, and
// gives back the command's exit status, so a CI step can be one line.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/stop_signals.hpp"

namespace tarnsim {

// Runs `command` (its first word searched in PATH) with this process's
// environment plus `extra` (replacing variables of the same names), the
// standard streams shared, and the default handling of every signal.
// Returns its exit status: its own, 128 + the signal's number when a signal
// ended it, or 127 when it cannot be started (logged). A stop request
// (SIGINT, SIGTERM, SIGHUP) is passed on to it as SIGTERM; so is the end of
// the server (`serverFinished` turning true), which also makes the status 1.
int runCommand(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra,
               const platform::StopSignals& signals, const std::function<bool()>& serverFinished);

}  // namespace tarnsim
