// tarnsim over TLS for the library's tests: started with one account and
// the given arguments, trusted through SSL_CERT_FILE, and clients made for
// it. Set it up before any thread starts: it changes the environment.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "simulator/simulator_process.hpp"
#include "tarnlink/tarnlink.hpp"

namespace librarytest {

class TarnsimService {
public:
    // tarnsim with the test account, completing each compile at poll
    // `polls`, plus `extraArgs` (faults, say).
    explicit TarnsimService(int polls = 1, const std::vector<std::string>& extraArgs = {})
        : process_(TARNSIM_PATH, arguments(polls, extraArgs), {{passwordVariable, password}}) {
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "SSL_CERT_DIR"}) {
            unsetenv(name);
        }
        setenv("SSL_CERT_FILE", process_.caFile().c_str(), 1);
    }

    std::unique_ptr<tarnlink::Client> client() const {
        auto made = tarnlink::NewClient(user, password);
        made->SetUrl(process_.baseUrl());
        return made;
    }
    simulatortest::SimulatorProcess& process() { return process_; }

    static constexpr const char* user = "ada";
    static constexpr const char* password = "lib: Pass&word";

private:
    static constexpr const char* passwordVariable = "TARN_TEST_PASSWORD";

    static std::vector<std::string> arguments(int polls, const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args = {"-user", user, "-pass", passwordVariable, "-polls", std::to_string(polls)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
    }

    simulatortest::SimulatorProcess process_;
};

}  // namespace librarytest
