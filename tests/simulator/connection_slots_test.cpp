// The table of open connections: bounded per address and in all, and when
// full, the connection with the least progress for longest closed to make
// room for the newcomer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/connection_slots.hpp"

namespace tarnsim {
namespace {

using namespace std::chrono_literals;
using Stage = ConnectionSlots::Stage;
using Clock = ConnectionSlots::Clock;

// Slots whose eviction is recorded by name.
class Table {
public:
    Table(std::size_t perPeer, std::size_t total) : slots(perPeer, total) {}

    ConnectionSlots::Slot& open(const std::string& name, const std::string& peer, Clock::time_point at) {
        held.push_back(std::make_unique<ConnectionSlots::Slot>(slots.admit(peer, name, at)));
        held.back()->onEviction([this, name] { closed.push_back(name); });
        return *held.back();
    }

    ConnectionSlots slots;
    std::vector<std::unique_ptr<ConnectionSlots::Slot>> held;
    std::vector<std::string> closed;
};

const Clock::time_point t0{};

TEST(ConnectionSlots, ANewcomerToAFullShareClosesTheSlowestOfThatAddress) {
    Table table(3, 10);
    table.open("trickler", "127.0.0.1", t0).report(Stage::Requesting, 5, t0 + 5s);  // 1 byte a second
    table.open("client", "127.0.0.1", t0 + 4s).report(Stage::Requesting, 500, t0 + 4s);
    table.open("other", "127.0.0.2", t0).report(Stage::Requesting, 0, t0);  // slower, but not of this address
    table.open("fresh trickler", "127.0.0.1", t0 + 5s).report(Stage::Requesting, 1, t0 + 5s);
    table.open("newcomer", "127.0.0.1", t0 + 5s);
    // Both tricklers send a byte a second; the one trickling longer goes.
    EXPECT_EQ(table.closed, std::vector<std::string>{"trickler"});
    EXPECT_EQ(table.slots.openFrom("127.0.0.1"), 3u);
    EXPECT_EQ(table.slots.open(), 4u);
    EXPECT_EQ(table.slots.lastEvicted(), "trickler");
}

TEST(ConnectionSlots, AFullTableClosesAcrossAddresses) {
    Table table(5, 3);
    table.open("a", "10.0.0.1", t0).report(Stage::Idle, 0, t0 + 1s);
    table.open("b", "10.0.0.2", t0 + 1s).report(Stage::Requesting, 0, t0 + 1s);
    table.open("c", "10.0.0.3", t0).report(Stage::Answering, 0, t0 + 1s);
    table.open("d", "10.0.0.4", t0 + 2s);
    EXPECT_EQ(table.closed, std::vector<std::string>{"b"}) << "a stalled request before an idle connection";
    EXPECT_EQ(table.slots.open(), 3u);
}

struct OrderCase {
    const char* name;
    Stage firstStage;
    std::size_t firstBytes;
    Stage secondStage;
    std::size_t secondBytes;
    const char* closed;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class EvictionOrder : public testing::TestWithParam<OrderCase> {};

// "first" opened at t0, "second" at t0 + 3 s, the newcomer at t0 + 4 s.
TEST_P(EvictionOrder, ClosesTheOneWithLeastProgress) {
    const OrderCase& c = GetParam();
    Table table(2, 10);
    table.open("first", "127.0.0.1", t0).report(c.firstStage, c.firstBytes, t0);
    table.open("second", "127.0.0.1", t0 + 3s).report(c.secondStage, c.secondBytes, t0 + 3s);
    table.open("newcomer", "127.0.0.1", t0 + 4s);
    EXPECT_EQ(table.closed, std::vector<std::string>{c.closed});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvictionOrder,
    testing::Values(OrderCase{"StalledHeadBeforeIdle", Stage::Idle, 0, Stage::Requesting, 40, "second"},
                    OrderCase{"StalledHandshakeBeforeAnswering", Stage::Answering, 0, Stage::Requesting, 0, "second"},
                    OrderCase{"LingeringBeforeAll", Stage::Requesting, 0, Stage::Closing, 0, "second"},
                    OrderCase{"LongestIdleFirst", Stage::Idle, 0, Stage::Idle, 0, "first"},
                    // 40 bytes in 4 s against 3 bytes in its first second: age alone
                    // does not decide.
                    OrderCase{"TheSlowerWhateverItsAge", Stage::Requesting, 40, Stage::Requesting, 3, "second"},
                    // 600 bytes in 4 s against 2 bytes in 1 s: the fast one stays.
                    OrderCase{"AFastHandshakeStays", Stage::Requesting, 600, Stage::Requesting, 2, "second"},
                    OrderCase{"OnATieTheOlder", Stage::Requesting, 4, Stage::Requesting, 1, "first"}),
    [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(ConnectionSlots, BytesWaitingUnreadCountAsProgress) {
    Table table(2, 10);
    table.open("trickler", "127.0.0.1", t0 + 1s).report(Stage::Requesting, 1, t0 + 1s);
    // Older, and nothing of it read yet, but its handshake waits in full.
    table.open("client behind a busy server", "127.0.0.1", t0)
        .onEviction([&table] { table.closed.push_back("client"); }, [] { return std::size_t{517}; });
    table.open("newcomer", "127.0.0.1", t0 + 2s);
    EXPECT_EQ(table.closed, std::vector<std::string>{"trickler"});
}

TEST(ConnectionSlots, ANewStageStartsItsCountAfresh) {
    Table table(2, 10);
    auto& slot = table.open("kept alive", "127.0.0.1", t0);
    slot.report(Stage::Requesting, 5000, t0);
    slot.report(Stage::Idle, 0, t0 + 1s);
    slot.report(Stage::Requesting, 1, t0 + 9s);  // the next request trickles: 1 byte in 1 s
    table.open("other", "127.0.0.1", t0 + 8s).report(Stage::Requesting, 4, t0 + 8s);  // 2 bytes a second
    table.open("newcomer", "127.0.0.1", t0 + 10s);
    EXPECT_EQ(table.closed, std::vector<std::string>{"kept alive"});
}

TEST(ConnectionSlots, AnEndedConnectionGivesItsPlaceBackOnce) {
    ConnectionSlots slots(1, 1);
    {
        auto slot = slots.admit("127.0.0.1", "127.0.0.1:1");
        std::optional<ConnectionSlots::Slot> moved(std::move(slot));  // a move must not give it back twice
        EXPECT_EQ(slots.open(), 1u);
    }
    EXPECT_EQ(slots.open(), 0u);
    EXPECT_EQ(slots.openFrom("127.0.0.1"), 0u);
    EXPECT_EQ(slots.evictions(), 0u);
}

TEST(ConnectionSlots, AnEvictedSlotGoingLaterChangesNothing) {
    ConnectionSlots slots(1, 5);
    int closes = 0;
    std::optional<ConnectionSlots::Slot> evicted(slots.admit("127.0.0.1", "127.0.0.1:1"));
    evicted->onEviction([&closes] { ++closes; });
    auto newcomer = slots.admit("127.0.0.1", "127.0.0.1:2");
    EXPECT_EQ(closes, 1);
    evicted->report(Stage::Requesting, 10);  // the closed connection's last read
    evicted.reset();
    EXPECT_EQ(slots.open(), 1u) << "the newcomer's place stays taken";
    EXPECT_EQ(slots.openFrom("127.0.0.1"), 1u);
    EXPECT_EQ(slots.evictions(), 1u);
}

}  // namespace
}  // namespace tarnsim
