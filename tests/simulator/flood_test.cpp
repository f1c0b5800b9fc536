// tarnsim under a connection flood from loopback, with real clients from the
// attackers' own address: 512 trickled TLS handshakes and 256 connections
// trickling a request head after their handshake, all from 127.0.0.1, plus
// 256 silent connections from each of 127.0.0.2 and 127.0.0.3, every one
// reconnecting when dropped. 20 tarnrepo runs and 5 tarnbuild runs (two
// status polls 3 s apart on one kept-alive connection) from 127.0.0.1, in a
// row, must all succeed, each within 2 s of its time without the flood,
// while tarnsim stays under 64 MiB resident.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "flood_clients.hpp"
#include "simulator_fixture.hpp"

namespace simulatortest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = FloodClients::Kind;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool builtWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

// The resident set of a process, in KiB, from /proc.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

class Flood : public SimulatorTest {
protected:
    // Runs `program` and returns its time; it must succeed.
    std::chrono::milliseconds timed(const std::string& program, const std::vector<std::string>& args) {
        const auto start = Clock::now();
        const auto run = program == "tarnbuild" ? tarnbuild(args) : tarnrepo(args);
        const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_EQ(run.exitStatus, 0) << program << " " << run.describe() << "\n" << run.stderrText;
        return taken;
    }
};

TEST_F(Flood, RealClientsFromTheAttackersAddressAreServedInTime) {
    startSimulator(2);  // tarnbuild polls twice, 3 s apart
    std::chrono::milliseconds repoAlone{0};
    std::chrono::milliseconds buildAlone{0};
    for (int i = 0; i < 3; ++i) {
        repoAlone = std::max(repoAlone, timed("tarnrepo", {"-name", "alone" + std::to_string(i)}));
    }
    buildAlone = timed("tarnbuild", {});

    const int port = std::stoi(simulator().baseUrl().substr(simulator().baseUrl().rfind(':') + 1));
    FloodClients flood(port, {{Kind::TrickledHandshake, "127.0.0.1", 512},
                              {Kind::TrickledHead, "127.0.0.1", 256},
                              {Kind::Idle, "127.0.0.2", 256},
                              {Kind::Idle, "127.0.0.3", 256}});
    // Past the handshake time, so that the flood has reconnected at least
    // once and fills every place.
    std::this_thread::sleep_for(6s);

    long peakKiB = residentKiB(simulator().pid());
    std::chrono::milliseconds repoSlowest{0};
    std::chrono::milliseconds buildSlowest{0};
    for (int i = 0; i < 20; ++i) {
        const auto taken = timed("tarnrepo", {"-name", "flooded" + std::to_string(i)});
        EXPECT_LT(taken, repoAlone + 2s) << "tarnrepo run " << i;
        repoSlowest = std::max(repoSlowest, taken);
        peakKiB = std::max(peakKiB, residentKiB(simulator().pid()));
    }
    for (int i = 0; i < 5; ++i) {
        const auto taken = timed("tarnbuild", {});
        EXPECT_LT(taken, buildAlone + 2s) << "tarnbuild run " << i;
        buildSlowest = std::max(buildSlowest, taken);
        peakKiB = std::max(peakKiB, residentKiB(simulator().pid()));
    }
    // AddressSanitizer's shadow memory and quarantine make any program many
    // times larger; the bound is for tarnsim as it ships.
    if (!builtWithAddressSanitizer) {
        EXPECT_LT(peakKiB, 64 * 1024) << "KiB resident";
    }
    EXPECT_GT(flood.drops(), 1024u) << "the flood was dropped and came back";
    // The figures, for the record of the run.
    std::printf(
        "flood: tarnrepo %lld ms alone, slowest %lld ms flooded; tarnbuild %lld ms alone, slowest %lld ms "
        "flooded; peak %ld KiB resident; %zu connections, %zu dropped, %zu handshakes by the flood\n",
        static_cast<long long>(repoAlone.count()), static_cast<long long>(repoSlowest.count()),
        static_cast<long long>(buildAlone.count()), static_cast<long long>(buildSlowest.count()), peakKiB,
        flood.connections(), flood.drops(), flood.handshakes());
}

}  // namespace
}  // namespace simulatortest
