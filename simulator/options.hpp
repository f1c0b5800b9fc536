// tarnsim's command line. Options follow the rules of tarnbuild and tarnrepo:
// one or two dashes, text values as "-port=8443" or "-port 8443".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/fault_plan.hpp"

namespace tarnsim {

struct Settings {
    std::string host = "127.0.0.1";  // address to listen on
    int port = 0;                    // 0: a free port the system picks
    bool plain = false;              // plain HTTP instead of HTTPS
    std::filesystem::path caFile{};  // empty: ca.pem in a new temporary directory
    std::string user{};              // with passwordVariable: one account
    std::string passwordVariable{};  // name of the environment variable holding the password
    std::filesystem::path accountsFile{};
    int polls = 3;                      // status polls until a compile completes
    std::filesystem::path readyFile{};  // written once it listens; empty: none
    FaultScript faults{};
    // The words after the options: a command to run against the simulator,
    // which then stops with the command's exit status. Empty: serve until
    // stopped.
    std::vector<std::string> command{};
};

struct SettingsOutcome {
    enum class Kind { Ready, HelpRequested, VersionRequested, Error } kind = Kind::Ready;
    Settings settings{};
    std::string message{};  // Error: what is wrong, one line without line feed
    std::string usage{};    // HelpRequested and Error: the usage listing
};

// Parses `args` (without the program path). Checks the values too: a port
// from 0 to 65535, polls from 1 to 100, -user and -pass given together, and
// at least one account (-user with -pass, or -accounts), and the faults.
// -version needs nothing else. Writes nothing.
SettingsOutcome parseSettings(const std::vector<std::string>& args, std::string_view program);

}  // namespace tarnsim
