// The scheduler's short memories on the hand-driven clock: abandoned videos and confirmed
// sources, each through its Part's edge cases.
#include <gtest/gtest.h>

#include "app/downloads/sources/abandoned_media.hpp"
#include "app/downloads/sources/confirmed_sources.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Time moves when the test advances the hand-driven timer, so both limits are hit to the second:
// the twelve-hour age first, then the cap of 256 entries.
TEST(AbandonedMedia, RemembersTwelveHoursAndAtMostTwoHundredFiftySix) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  AbandonedMedia abandoned(timers);
  abandoned.mark_abandoned("a");
  // 43,199 s is one second short of twelve hours. The next second brings the age to exactly 43,200
  // s, which already counts as forgotten.
  timers->advance(43'199s);
  EXPECT_TRUE(abandoned.is_recently_abandoned("a"));
  timers->advance(1s);
  EXPECT_FALSE(abandoned.is_recently_abandoned("a"));
  EXPECT_EQ(abandoned.size(), 1u) << "reading trims nothing";
  abandoned.mark_abandoned("b");
  EXPECT_EQ(abandoned.size(), 1u) << "the next mark drops the old one";
  abandoned.mark_abandoned("b");
  EXPECT_EQ(abandoned.size(), 1u);
  EXPECT_FALSE(abandoned.clear_abandoned("never"));

  // "b" plus these 255 marks fill the cap of 256. The one-second steps give every entry its own
  // age, so "b" is unambiguously the oldest, and the few minutes that pass are far too short for
  // expiry to explain its loss.
  for (int n = 0; n < 255; ++n) {
    timers->advance(1s);
    abandoned.mark_abandoned("v" + std::to_string(n));
  }
  ASSERT_EQ(abandoned.size(), 256u);
  timers->advance(1s);
  abandoned.mark_abandoned("newest");
  EXPECT_EQ(abandoned.size(), 256u);
  EXPECT_FALSE(abandoned.is_recently_abandoned("b")) << "exactly the oldest went";
  EXPECT_TRUE(abandoned.is_recently_abandoned("v0"));
  // The result tells whether there was a mark to clear: true here, false for the unknown "never"
  // above.
  EXPECT_TRUE(abandoned.clear_abandoned("newest"));
}

TEST(ConfirmedSources, KeepsEachPeerOnceForOneHundredTwentySeconds) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  ConfirmedSources sources(timers);
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random();
  sources.confirm_source("x", a, true);
  sources.confirm_source("x", a, false);
  EXPECT_EQ(sources.confirmed_sources_for("x"), (std::vector{ConfirmedSource{a, true}})) << "a Lethe mark stays";
  // The repeated b yields one entry, and its presence in the second list sets its mark. Entries
  // come back in the order they were first confirmed.
  sources.confirm_sources("x", {b, b}, {b});
  EXPECT_EQ(sources.confirmed_sources_for("x"), (std::vector{ConfirmedSource{a, true}, ConfirmedSource{b, true}}));

  // 119.9 s plus 0.1 s lands exactly on 120 s, where an entry no longer counts.
  timers->advance(119'900ms);
  EXPECT_EQ(sources.confirmed_sources_for("x").size(), 2u);
  timers->advance(100ms);
  EXPECT_TRUE(sources.confirmed_sources_for("x").empty());
  EXPECT_EQ(sources.size(), 1u) << "expired entries wait for the next recording";
  // Recording "y" drops the expired "x", so the size, which counts content ids and not peers,
  // stays at 1.
  sources.confirm_sources_from_set("y", {a}, {});
  EXPECT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources.confirmed_sources_for("y"), (std::vector{ConfirmedSource{a, false}}));

  // Forgetting a peer not held under the id, or an id not held at all, changes nothing and creates
  // no entry.
  sources.forget_confirmed_source("y", b);
  sources.forget_confirmed_source("absent", a);
  EXPECT_EQ(sources.size(), 1u);
  sources.forget_confirmed_source("y", a);
  EXPECT_EQ(sources.size(), 0u) << "the last peer takes its content id along";
}

}  // namespace
}  // namespace corvetail::app::downloads
