// A fixture that starts tarnsim over TLS and runs the real tarnbuild and
// tarnrepo against it, trusting the CA file tarnsim wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simulator_process.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace simulatortest {

const std::filesystem::path tarnsimPath = TARNSIM_PATH;
const std::filesystem::path tarnbuildPath = TARNBUILD_PATH;
const std::filesystem::path tarnrepoPath = TARNREPO_PATH;

// The account every test uses. The password holds a colon, spaces and
// characters a form or URL would escape, and must never show in any output.
const std::string userName = "ada";
const std::string password = "s1m: Pass&word=%2F";
const std::string passwordVariable = "TARN_TEST_PASSWORD";

using testsupport::ScratchDirectory;

class SimulatorTest : public testing::Test {
protected:
    // Starts tarnsim with the test account, completing compiles at poll
    // `polls`, plus `extraArgs`.
    void startSimulator(int polls = 1, const std::vector<std::string>& extraArgs = {});
    // Starts tarnsim with exactly `args`; its environment holds the test
    // password in passwordVariable.
    void startSimulatorWith(const std::vector<std::string>& args);

    // Runs a program against the simulator in the work directory, as the
    // test account, with the simulator's CA trusted. `args` follow the
    // account and address options.
    testsupport::ProgramResult tarnbuild(const std::vector<std::string>& args);
    testsupport::ProgramResult tarnrepo(const std::vector<std::string>& args);
    // The same with other credentials and environment.
    testsupport::ProgramResult runAs(const std::filesystem::path& program, const std::string& user,
                                     const std::string& userPassword, const std::vector<std::string>& args);

    SimulatorProcess& simulator() { return *simulator_; }
    const std::filesystem::path& workDirectory() const { return work_.path(); }

private:
    ScratchDirectory work_;
    std::unique_ptr<SimulatorProcess> simulator_;
};

}  // namespace simulatortest
