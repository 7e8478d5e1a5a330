/*
 * Drives the limiter with hand-made instants, so windows open and expire without sleeping. Each
 * test creates its own limiter from a policy function and calls try_admit with a peer, a class, a
 * metered flag and a time; the Admission that comes back holds either a guard or a ServeRefusal. A
 * kept guard goes on occupying a place of its class, while a discarded one gives the place back at
 * once. The tests therefore store admissions to reach the class cap, and drop them to reach the
 * request limit of a peer's window.
 */
#include "core/history/serve_limiter.hpp"

#include <gtest/gtest.h>

#include "tests/core/history/test_peers.hpp"

namespace corvetail::core {
namespace {

using std::chrono::seconds;
using testing::nth_peer;

// The limiter is told the time on every call, so offsets from this instant take the place of
// waiting.
const p2p::Instant kStart{};

// Null means admitted. The pointer points into the admission, so with a temporary argument it may
// be read only within the same full expression.
const ServeRefusal* refusal_of(const Admission& admission) { return std::get_if<ServeRefusal>(&admission); }

TEST(ServeLimiter, OtroPeerIsRefusedForRateOnItsThirteenthPageAndStartsAfreshAfterSixtySeconds) {
  auto limiter = ServeLimiter::create(&page_policy);
  const auto peer = nth_peer(1);
  for (int i = 0; i < 12; ++i) {
    // The admission dies at the end of each turn and returns its place, so Otro's cap of two in
    // flight never interferes and only the window count grows, to 12.
    auto admitted = limiter->try_admit(peer, RequesterClass::Otro, false, kStart + seconds(i));
    ASSERT_EQ(refusal_of(admitted), nullptr) << "request " << i + 1;
  }
  auto thirteenth = limiter->try_admit(peer, RequesterClass::Otro, false, kStart + seconds(59));
  ASSERT_NE(refusal_of(thirteenth), nullptr);
  // Nothing is in flight, and the refused request is itself counted: 13 against a limit of 12. The
  // window opened at 0 s is still running at 59 s.
  EXPECT_EQ(*refusal_of(thirteenth), (ServeRefusal{0, 13, RefusalKind::Rate, true}));
  auto fourteenth = limiter->try_admit(peer, RequesterClass::Otro, false, kStart + seconds(59));
  EXPECT_FALSE(refusal_of(fourteenth)->first_in_window);

  // The window covers 0 s up to, but not including, 60 s, so a request at exactly 60 s opens a new
  // one.
  auto fresh = limiter->try_admit(peer, RequesterClass::Otro, false, kStart + seconds(60));
  EXPECT_EQ(refusal_of(fresh), nullptr);
}

TEST(ServeLimiter, ClassCapCountsPerClassAndStillFillsThePeerWindow) {
  auto limiter = ServeLimiter::create(&page_policy);
  std::vector<Admission> held;
  // Four different peers hold one place each; the guards must stay in the vector or the class
  // would never fill.
  for (std::uint32_t i = 0; i < 4; ++i) held.push_back(limiter->try_admit(nth_peer(i), RequesterClass::Hermano, false, kStart));
  auto fifth = limiter->try_admit(nth_peer(9), RequesterClass::Hermano, false, kStart);
  ASSERT_NE(refusal_of(fifth), nullptr);
  // Four places are taken, and the refused request is already number 1 in peer 9's own window.
  EXPECT_EQ(*refusal_of(fifth), (ServeRefusal{4, 1, RefusalKind::ClassCap, true}));
  // Infra has places of its own. This temporary admission gives its place back when the statement
  // ends.
  EXPECT_EQ(refusal_of(limiter->try_admit(nth_peer(10), RequesterClass::Infra, false, kStart)), nullptr);

  // A metered refusal does not count in the window; the cap refusal above did.
  auto metered = limiter->try_admit(nth_peer(9), RequesterClass::Hermano, true, kStart);
  // The window count is still 1, yet the refusal is a first, because firsts are kept per refusal
  // kind.
  EXPECT_EQ(*refusal_of(metered), (ServeRefusal{4, 1, RefusalKind::Metered, true}));
  auto again = limiter->try_admit(nth_peer(9), RequesterClass::Hermano, false, kStart);
  EXPECT_EQ(refusal_of(again)->window_count, 2u);
  EXPECT_FALSE(refusal_of(again)->first_in_window);

  held.pop_back();  // one release gives one place back
  EXPECT_EQ(limiter->in_flight(RequesterClass::Hermano), 3u);
  // Three of four places are taken after the release, so the peer refused before now gets in.
  EXPECT_EQ(refusal_of(limiter->try_admit(nth_peer(9), RequesterClass::Hermano, false, kStart)), nullptr);
}

TEST(ServeLimiter, EachRefusalKindIsFirstOncePerWindow) {
  auto limiter = ServeLimiter::create(&page_policy);
  const auto peer = nth_peer(1);
  std::vector<Admission> held;
  // Two other peers hold both Otro places, so every unmetered request of the tested peer that is
  // within its rate meets the class cap.
  held.push_back(limiter->try_admit(nth_peer(2), RequesterClass::Otro, false, kStart));
  held.push_back(limiter->try_admit(nth_peer(3), RequesterClass::Otro, false, kStart));
  struct Step {
    bool metered;
    RefusalKind kind;
    bool first;
  };
  const Step steps[] = {{false, RefusalKind::ClassCap, true}, {false, RefusalKind::ClassCap, false},
                        {true, RefusalKind::Metered, true},   {true, RefusalKind::Metered, false}};
  for (const auto& step : steps) {
    auto refused = limiter->try_admit(peer, RequesterClass::Otro, step.metered, kStart);
    ASSERT_NE(refusal_of(refused), nullptr);
    EXPECT_EQ(refusal_of(refused)->kind, step.kind);
    EXPECT_EQ(refusal_of(refused)->first_in_window, step.first);
  }
  // The two cap refusals above count and the two metered ones do not, so ten more bring the window
  // to 12. The next request is the 13th and is refused for rate although the class is full as
  // well: the rate is judged before the cap.
  for (int i = 0; i < 10; ++i) (void)limiter->try_admit(peer, RequesterClass::Otro, false, kStart);
  auto rate = limiter->try_admit(peer, RequesterClass::Otro, false, kStart);
  EXPECT_EQ(refusal_of(rate)->kind, RefusalKind::Rate);
  EXPECT_TRUE(refusal_of(rate)->first_in_window);
}

// Strangers that come and go, each with a window of its own, fill their class and no other: a
// member's places stay free whatever they do.
TEST(ServeLimiter, StrangersChurnFillsTheirOwnClassOnly) {
  auto limiter = ServeLimiter::create(&page_policy);
  std::vector<Admission> held;
  // Each stranger asks once, so no peer window can refuse it. The first two take Otro's places;
  // the other 198 admissions are refusals and hold nothing, even while kept.
  for (std::uint32_t i = 0; i < 200; ++i) held.push_back(limiter->try_admit(nth_peer(100 + i), RequesterClass::Otro, false, kStart + seconds(i % 60)));
  EXPECT_EQ(limiter->in_flight(RequesterClass::Otro), 2u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    held.push_back(limiter->try_admit(nth_peer(i), RequesterClass::Miembro, false, kStart + seconds(59)));
    EXPECT_EQ(refusal_of(held.back()), nullptr) << "member request " << i + 1;
  }
  auto fifth = limiter->try_admit(nth_peer(9), RequesterClass::Miembro, false, kStart + seconds(59));
  ASSERT_NE(refusal_of(fifth), nullptr) << "members have four places of their own";
  EXPECT_EQ(refusal_of(fifth)->kind, RefusalKind::ClassCap);
}

TEST(ServeLimiter, ReleaseNeverGoesBelowZeroAndHappensOncePerGuard) {
  auto limiter = ServeLimiter::create(&round_policy);
  auto admitted = limiter->try_admit(nth_peer(1), RequesterClass::Infra, false, kStart);
  // The guard is moved out so that it can be released by hand. Both calls act on the same guard,
  // and only the first may lower the count.
  auto guard = std::move(std::get<AdmissionGuard>(admitted));
  guard.release();
  guard.release();
  EXPECT_EQ(limiter->in_flight(RequesterClass::Infra), 0u);
}

// A full table first loses its expired windows; with every window still running the oldest give
// way, never all of them: the limits of the peers already counted survive a flood of new ids.
TEST(ServeLimiter, FullWindowTableDropsExpiredThenOldestNeverEverything) {
  auto limiter = ServeLimiter::create(&page_policy);
  const auto watched = nth_peer(0);
  // All 13 fall in a window opened at 50 s, leaving this peer over its limit until 110 s.
  for (int i = 0; i < 13; ++i) (void)limiter->try_admit(watched, RequesterClass::Otro, false, kStart + seconds(50));
  for (std::uint32_t i = 1; i < 1024; ++i) {
    std::vector<Admission> dropped;
    // Ids 1 to 1013 open windows at 0 s, which have expired by 61 s; ids 1014 to 1023 open theirs
    // at 55 s, which have not. With the watched peer that makes 1024. The inner vector frees the
    // place on every turn.
    dropped.push_back(limiter->try_admit(nth_peer(i), RequesterClass::Otro, false, kStart + seconds(i < 1014 ? 0 : 55)));
  }
  EXPECT_EQ(limiter->windows_held(), 1024u);
  (void)limiter->try_admit(nth_peer(5000), RequesterClass::Otro, false, kStart + seconds(61));
  EXPECT_EQ(limiter->windows_held(), 1 + 1 + 10u);  // the watched one, the newcomer, the ten fresh ones
  auto watched_again = limiter->try_admit(watched, RequesterClass::Otro, false, kStart + seconds(61));
  // The watched window is 11 s old here. Had it been dropped with the expired ones, this request
  // would be admitted as the first of a new window.
  EXPECT_EQ(refusal_of(watched_again)->kind, RefusalKind::Rate);

  // No window has expired at 62 s, so room must come from the oldest. The 12 held plus 1012
  // newcomers fill the table; emptying it at that point would leave only the last 988 at the end,
  // not 1024.
  for (std::uint32_t i = 6000; i < 8000; ++i) {
    std::vector<Admission> dropped;
    dropped.push_back(limiter->try_admit(nth_peer(i), RequesterClass::Otro, false, kStart + seconds(62)));
  }
  EXPECT_EQ(limiter->windows_held(), 1024u);
}

TEST(ServeLimiter, PoliciesAndCapsByClass) {
  struct Row {
    RequesterClass klass;
    ClassPolicy pages;
    ClassPolicy rounds;
    AnswerCaps caps;
  };
  // Each policy pair is the places in flight, then the requests per window. Miembro mixes two
  // rows: its pages are as generous as Hermano's, its rounds and answer caps as tight as Otro's.
  const Row rows[] = {
      {RequesterClass::Hermano, {4, 120}, {8, 600}, {2000, 4'194'304}},
      {RequesterClass::Infra, {16, 120}, {16, 600}, {2000, 4'194'304}},
      {RequesterClass::Otro, {2, 12}, {2, 60}, {500, 1'048'576}},
      {RequesterClass::Miembro, {4, 120}, {2, 60}, {500, 1'048'576}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(page_policy(row.klass), row.pages) << requester_class_label(row.klass);
    EXPECT_EQ(round_policy(row.klass), row.rounds) << requester_class_label(row.klass);
    EXPECT_EQ(answer_caps(row.klass), row.caps) << requester_class_label(row.klass);
  }
}

}  // namespace
}  // namespace corvetail::core
