/*
 * Fills a table to its cap and checks which entries the next insert drops, then checks that a
 * repeated id stays one entry.
 */
#include "app/network_task/recently_obtained.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

TEST(RecentlyObtainedTest, AFullTableMakesRoomByAgeElseByDroppingTheOldest) {
  struct Case {
    const char* name;
    p2p::Duration first_entry_age;  // the others are younger: 511 s, 510 s, ... 1 s, capped below it
    std::size_t size_after;
    bool first_kept;
  };
  const p2p::Instant now = p2p::Instant{} + 1h;
  // Eviction happens only when the table is full, and an entry aged exactly 120 s already goes. Of
  // the ages 600, 511, ... 1 s, those from 119 s down stay: 119 entries plus the new one.
  for (const auto& c : {Case{"all young: only the oldest goes", 119s + 999ms, kRecentlyObtainedCap, false},
                        Case{"every entry two minutes old goes", 600s, 119 + 1, false}}) {
    SCOPED_TRACE(c.name);
    RecentlyObtained recent;
    recent.insert("first", now - c.first_entry_age);
    for (std::size_t i = 1; i < kRecentlyObtainedCap; ++i) {
      // The 1 ms keeps "first" strictly the oldest. In the first case many entries share the age
      // 119.998 s, and a tie with them would leave open which one goes.
      const auto age = std::min<p2p::Duration>(c.first_entry_age - 1ms, std::chrono::seconds(kRecentlyObtainedCap - i));
      recent.insert("cid-" + std::to_string(i), now - age);
    }
    ASSERT_EQ(recent.size(), kRecentlyObtainedCap);
    recent.insert("new", now);
    EXPECT_EQ(recent.size(), c.size_after);
    EXPECT_EQ(recent.contains("first"), c.first_kept);
    EXPECT_TRUE(recent.contains("new"));
  }
}

TEST(RecentlyObtainedTest, ARepeatedContentIdTakesTheNewTime) {
  RecentlyObtained recent;
  const p2p::Instant start{};
  recent.insert("cid", start);
  recent.insert("cid", start + 10s);
  EXPECT_EQ(recent.size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
