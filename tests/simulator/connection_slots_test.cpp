// The count of open connections: per address and in all, and places given
// back when connections end.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "simulator/connection_slots.hpp"

namespace tarnsim {
namespace {

TEST(ConnectionSlots, BoundsOneAddressWithoutTouchingOthers) {
    ConnectionSlots slots(2, 10);
    auto first = slots.take("127.0.0.1");
    auto second = slots.take("127.0.0.1");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(slots.take("127.0.0.1")) << "a third from the same address";
    EXPECT_TRUE(slots.take("::1")) << "another address still gets in";
    EXPECT_EQ(slots.openFrom("127.0.0.1"), 2u);
}

TEST(ConnectionSlots, BoundsAllAddressesTogether) {
    ConnectionSlots slots(5, 3);
    std::vector<ConnectionSlots::Slot> held;
    for (const char* peer : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) held.push_back(*slots.take(peer));
    EXPECT_FALSE(slots.take("10.0.0.4"));
    EXPECT_EQ(slots.open(), 3u);
}

TEST(ConnectionSlots, AnEndedConnectionGivesItsPlaceBack) {
    ConnectionSlots slots(1, 1);
    {
        auto slot = slots.take("127.0.0.1");
        ASSERT_TRUE(slot);
        std::optional<ConnectionSlots::Slot> moved(std::move(*slot));  // a move must not give it back twice
        slot.reset();
        EXPECT_EQ(slots.open(), 1u);
    }
    EXPECT_EQ(slots.open(), 0u);
    EXPECT_EQ(slots.openFrom("127.0.0.1"), 0u);
    EXPECT_TRUE(slots.take("127.0.0.1"));
}

}  // namespace
}  // namespace tarnsim
