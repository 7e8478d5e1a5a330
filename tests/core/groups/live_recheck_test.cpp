// Tickets of peer arrivals in the open group, and which of them are still current.
#include "core/groups/live_recheck.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;
using Kind = RecheckTicket::Kind;
// A fixed instant in whole seconds, passed in by hand, so delays and watermarks compare exactly
// and no test has to sleep.
constexpr std::int64_t kNow = 1'700'000'000;

TEST(LiveRecheck, ABurstGivesOneEarlyAndOneLateCatchUp) {
  LiveRecheck recheck;
  recheck.open("g", 100, kNow);
  // The refused arrival isn't counted either: the first follow-up below still carries arrival 1.
  EXPECT_TRUE(recheck.on_peer_arrival("other", kNow).empty()) << "only the open group gives tickets";

  std::vector<RecheckTicket> tickets;
  for (int i = 0; i < 3; ++i) {
    auto made = recheck.on_peer_arrival("g", kNow);
    tickets.insert(tickets.end(), made.begin(), made.end());
  }
  // ASSERT rather than EXPECT, because the lines below index four elements. The order is first,
  // follow-up, follow-up, follow-up, as only the first arrival adds a First ticket.
  ASSERT_EQ(tickets.size(), 4u) << "one first ticket and three follow-ups";
  EXPECT_EQ(tickets[0].kind, Kind::First);
  EXPECT_EQ(tickets[0].delay, 2s);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(tickets[i].kind, Kind::FollowUp);
    EXPECT_EQ(tickets[i].delay, 8s);
    EXPECT_EQ(tickets[i].arrival, i);
  }
  // The first ticket stays valid although two arrivals came after it; a follow-up is valid only
  // while its arrival is the latest. The value is the watermark, 120 s before the opening, as
  // nothing was marked seen since.
  EXPECT_EQ(recheck.take_ticket(tickets[0]), kNow - 120);
  EXPECT_FALSE(recheck.take_ticket(tickets[1])) << "a later arrival came";
  EXPECT_FALSE(recheck.take_ticket(tickets[2]));
  EXPECT_EQ(recheck.take_ticket(tickets[3]), kNow - 120);
}

TEST(LiveRecheck, FirstTicketsKeepTheirSpacingFromTheLastCatchUp) {
  struct Case {
    std::int64_t catch_up_ago;
    std::chrono::seconds first;
    std::chrono::seconds follow_up;
  };
  // Both delays keep 10 s from the last catch-up, with floors of 2 s and 8 s. At 4 s ago, 10 - 4 =
  // 6 for the first, and the follow-up stays at 8; at 0 s ago both become 10; at 9 s ago the
  // remaining 1 s is raised to 2.
  for (const Case c : {Case{4, 6s, 8s}, Case{0, 10s, 10s}, Case{9, 2s, 8s}, Case{60, 2s, 8s}}) {
    LiveRecheck recheck;
    recheck.open("g", 100, kNow - 100);
    recheck.mark_seen("g", kNow - c.catch_up_ago);
    const auto tickets = recheck.on_peer_arrival("g", kNow);
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].delay, c.first) << c.catch_up_ago << " s ago";
    EXPECT_EQ(tickets[1].delay, c.follow_up) << c.catch_up_ago << " s ago";
    EXPECT_EQ(recheck.take_ticket(tickets[0]), kNow - c.catch_up_ago - 120) << "the watermark follows the catch-up";
  }
}

TEST(LiveRecheck, PendingFirstTicketGivesOnlyFollowUps) {
  LiveRecheck recheck;
  recheck.open("g", 100, kNow);
  const auto first = recheck.on_peer_arrival("g", kNow);
  const auto second = recheck.on_peer_arrival("g", kNow + 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].kind, Kind::FollowUp);
  EXPECT_EQ(second[0].delay, 8s) << "8 s also when no first ticket was made";
  ASSERT_TRUE(recheck.take_ticket(first[0]));
  EXPECT_EQ(recheck.on_peer_arrival("g", kNow + 2).size(), 2u) << "a taken first ticket allows the next";
}

TEST(LiveRecheck, SwitchingClosingOrAnEmptyGroupMakeTicketsStale) {
  LiveRecheck recheck;
  recheck.open("g", 100, kNow);
  auto switched = recheck.on_peer_arrival("g", kNow);
  recheck.open("h", 100, kNow);
  EXPECT_FALSE(recheck.take_ticket(switched[0]));
  // The ticket's group is open again here, so a check of the group id alone would accept it.
  recheck.open("g", 100, kNow);
  EXPECT_FALSE(recheck.take_ticket(switched[0])) << "reopening makes a new generation";

  auto closed = recheck.on_peer_arrival("g", kNow);
  recheck.close("h");
  EXPECT_EQ(recheck.open_group(), "g") << "closing another group changes nothing";
  recheck.close("g");
  EXPECT_FALSE(recheck.take_ticket(closed[0]));

  // A zero second argument leaves no group open, so arrivals for this id are treated like those of
  // a group that isn't open.
  recheck.open("empty", 0, kNow);
  EXPECT_FALSE(recheck.open_group());
  EXPECT_TRUE(recheck.on_peer_arrival("empty", kNow).empty());
}

}  // namespace
}  // namespace corvetail::core
