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
#include "support/case_name.hpp"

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
    // Both tricklers send a byte a second (the fresh one has sent its first,
    // so it has no newcomer's grace); the one trickling longer goes.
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

TEST(ConnectionSlots, OfEqualsTheNewcomersOwnAddressMakesRoom) {
    Table table(5, 3);
    table.open("real client", "127.0.0.1", t0 + 3400ms);  // silent newcomers, both
    table.open("flood", "127.0.0.2", t0 + 3500ms);
    table.open("idle", "127.0.0.3", t0).report(Stage::Idle, 0, t0 + 1s);
    table.open("flood again", "127.0.0.2", t0 + 3600ms);
    EXPECT_EQ(table.closed, std::vector<std::string>{"flood"}) << "not the older one of another address";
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
    testsupport::CaseName{});

// Two connections from one address fill its share; a third comes. Times in
// milliseconds from t0; a connection without bytes reports nothing (nothing
// of it read yet), and `unread` is what waits in its socket.
struct Opened {
    const char* name;
    int openedAt;
    Stage stage;
    std::size_t bytes;
    int reportedAt;
    std::size_t unread = 0;
};

struct GraceCase {
    const char* name;
    Opened first;
    Opened second;
    int newcomerAt;
    const char* closed;
};

void PrintTo(const GraceCase& c, std::ostream* out) {
    *out << c.name;
}

class NewcomerGrace : public testing::TestWithParam<GraceCase> {};

TEST_P(NewcomerGrace, ProtectsOnlyASilentNewcomerAndOnlyForAWhile) {
    const GraceCase& c = GetParam();
    Table table(2, 10);
    for (const Opened& opened : {c.first, c.second}) {
        auto& slot = table.open(opened.name, "127.0.0.1", t0 + std::chrono::milliseconds(opened.openedAt));
        slot.onEviction([&table, name = std::string(opened.name)] { table.closed.push_back(name); },
                        [unread = opened.unread] { return unread; });
        if (opened.bytes > 0 || opened.stage != Stage::Requesting) {
            slot.report(opened.stage, opened.bytes, t0 + std::chrono::milliseconds(opened.reportedAt));
        }
    }
    table.open("newcomer", "127.0.0.1", t0 + std::chrono::milliseconds(c.newcomerAt));
    EXPECT_EQ(table.closed, std::vector<std::string>{c.closed});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewcomerGrace,
    testing::Values(
        // The flood's case: a real client whose first bytes have not arrived
        // yet, beside a handshake trickled a byte a second.
        GraceCase{"ASilentNewcomerOutlastsATrickler", {"trickler", 0, Stage::Requesting, 3, 3000},
                  {"silent newcomer", 3500, Stage::Requesting, 0, 0}, 3600, "trickler"},
        GraceCase{"SilencePastTheGraceGoesFirst", {"silent", 0, Stage::Requesting, 0, 0},
                  {"trickler", 3000, Stage::Requesting, 1, 3000}, 3600, "silent"},
        // 1.1 s without a byte: the grace is over.
        GraceCase{"TheGraceEnds", {"trickler", 0, Stage::Requesting, 3, 3000},
                  {"silent", 2500, Stage::Requesting, 0, 0}, 3600, "silent"},
        // Newcomers that stay silent gain nothing over a client that sent its
        // opening: a reconnecting silent flood closes only its own.
        GraceCase{"AClientThatSentItsOpeningStaysAhead", {"client", 3000, Stage::Requesting, 517, 3010},
                  {"silent newcomer", 3500, Stage::Requesting, 0, 0}, 3600, "silent newcomer"},
        GraceCase{"ATricklingNewcomerHasNoGrace", {"silent newcomer", 3400, Stage::Requesting, 0, 0},
                  {"trickling newcomer", 3500, Stage::Requesting, 1, 3500}, 3600, "trickling newcomer"},
        // Behind a busy server, what waits unread tells them apart as well:
        // the trickler's first byte, the real client's whole ClientHello.
        GraceCase{"ATricklersByteWaitingUnreadEndsItsGrace", {"silent newcomer", 3400, Stage::Requesting, 0, 0},
                  {"unread trickler", 3500, Stage::Requesting, 0, 0, 1}, 3600, "unread trickler"},
        GraceCase{"AClientHelloWaitingUnreadStaysAhead", {"unread client", 3400, Stage::Requesting, 0, 0, 517},
                  {"silent newcomer", 3500, Stage::Requesting, 0, 0}, 3600, "silent newcomer"},
        GraceCase{"SilentNewcomersOldestFirst", {"older", 3200, Stage::Requesting, 0, 0},
                  {"younger", 3400, Stage::Requesting, 0, 0}, 3600, "older"},
        // A client pausing between polls keeps its connection while any
        // handshake is incomplete, a newcomer's too.
        GraceCase{"IdleBetweenRequestsStaysBehindANewcomer", {"idle", 0, Stage::Idle, 0, 1000},
                  {"silent newcomer", 3500, Stage::Requesting, 0, 0}, 3600, "silent newcomer"}),
    testsupport::CaseName{});

// The server has one thread: under a flood of silent newcomers, each socket
// is asked what waits about once, not at every newcomer.
TEST(ConnectionSlots, ASilentNewcomerIsAskedAgainOnlyWhenItWouldGo) {
    Table table(4, 10);
    int asked = 0;
    table.open("silent newcomer", "127.0.0.1", t0 + 3000ms).onEviction([] {}, [&asked] {
        ++asked;
        return std::size_t{0};
    });
    table.open("trickler 1", "127.0.0.1", t0 + 3050ms).report(Stage::Requesting, 1, t0 + 3050ms);
    table.open("trickler 2", "127.0.0.1", t0 + 3060ms).report(Stage::Requesting, 1, t0 + 3060ms);
    table.open("client", "127.0.0.1", t0).report(Stage::Requesting, 5000, t0);
    // Oldest of the byte-a-second tier as far as the table knows, so asked.
    table.open("newcomer 1", "127.0.0.1", t0 + 3100ms);
    EXPECT_EQ(asked, 1);
    table.open("newcomer 2", "127.0.0.1", t0 + 3200ms);
    EXPECT_EQ(asked, 1) << "its answer stands while others go first";
    EXPECT_EQ(table.closed, (std::vector<std::string>{"trickler 1", "trickler 2"}));
}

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
