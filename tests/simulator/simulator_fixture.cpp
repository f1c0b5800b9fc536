/*
 * Builds the command lines and environments for the simulator and for the client programs a test
 * runs against it. Passwords travel in an environment variable, and the arguments carry just that
 * variable's name. A start method has to run before any client, because clients take their address
 * and CA file from the running simulator.
 */
#include "simulator_fixture.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace simulatortest {

void SimulatorTest::startSimulator(int polls, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"-user", userName, "-pass", passwordVariable, "-polls", std::to_string(polls)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    startSimulatorWith(args);
}

void SimulatorTest::startSimulatorWith(const std::vector<std::string>& args) {
    // Assignment alone would construct the new process before destroying the old one.
    simulator_.reset();  // one simulator at a time
    simulator_ = std::make_unique<SimulatorProcess>(tarnsimPath, args,
                                                    std::map<std::string, std::string>{{passwordVariable, password}});
}

testsupport::ProgramResult SimulatorTest::tarnbuild(const std::vector<std::string>& args) {
    return runAs(tarnbuildPath, userName, password, args);
}

testsupport::ProgramResult SimulatorTest::tarnrepo(const std::vector<std::string>& args) {
    return runAs(tarnrepoPath, userName, password, args);
}

testsupport::ProgramResult SimulatorTest::runAs(const std::filesystem::path& program, const std::string& user,
                                                const std::string& userPassword, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-user", user, "-pass", passwordVariable, "-url", simulator_->baseUrl()};
    all.insert(all.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.environment = {{passwordVariable, userPassword}};
    // The CA path is empty when the simulator announced none, and the variable is then left out.
    if (!simulator_->caFile().empty()) options.environment["SSL_CERT_FILE"] = simulator_->caFile();
    options.workingDirectory = work_.path();
    // runProgram fails the test if this text turns up in the program's output.
    options.secret = userPassword;
    return testsupport::runProgram(program, all, options);
}

}  // namespace simulatortest
