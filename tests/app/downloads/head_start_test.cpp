// The head-start registry on the hand-driven clock, and the start ranges of a layout.
#include <gtest/gtest.h>

#include "app/downloads/seeking/head_start.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

TEST(HeadStartRegistry, RequestsReArmOnlyWhenStalledOrTenMinutesOld) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  HeadStartRegistry registry(timers);
  EXPECT_TRUE(registry.head_start_request("v"));
  // A refused request must not restart the ten minutes: the age runs from the accepted one at 0 s,
  // so 599 s is too early and 600 s is enough, though a request was refused one second before.
  timers->advance(599s);
  EXPECT_FALSE(registry.head_start_request("v"));
  timers->advance(1s);
  EXPECT_TRUE(registry.head_start_request("v"));
  EXPECT_EQ(registry.head_start_get("v")->requested_at, timers->now());

  ASSERT_TRUE(registry.head_start_begin_preparation("v"));
  EXPECT_FALSE(registry.head_start_begin_preparation("v")) << "one preparation at a time";
  EXPECT_EQ(registry.head_start_finish("v", head_start::Failed{"x"}), HeadStartState(head_start::Failed{"x"}));
  // The clock has not moved since the last accepted request, so this note alone makes the next one
  // pass.
  registry.note_start_without_complete_source("v");
  EXPECT_TRUE(registry.head_start_request("v"));
  EXPECT_EQ(registry.head_start_get("v")->state, HeadStartState(head_start::Pending{})) << "a stalled failure re-arms";

  ASSERT_TRUE(registry.head_start_begin_preparation("v"));
  const head_start::Ready ready{{{0, 10}, {20, 30}}, true};
  EXPECT_TRUE(registry.head_start_finish("v", ready).has_value());
  registry.mark_head_start_no_complete_source("v");
  EXPECT_TRUE(registry.head_start_request("v"));
  EXPECT_EQ(registry.head_start_get("v")->state, HeadStartState(ready)) << "a ready entry keeps its ranges";
  registry.head_start_take("v");
  EXPECT_FALSE(registry.head_start_finish("v", ready).has_value()) << "taken meanwhile";
}

TEST(HeadStartRegistry, AFullRegistryEvictsTheOldestNotBeingPrepared) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  HeadStartRegistry registry(timers);
  registry.head_start_request("b-preparing");
  registry.head_start_begin_preparation("b-preparing");
  registry.head_start_request("a-oldest");
  // Two entries are in already, so n counts from 2 and 510 more fill the registry to 512. Those
  // two stand at time 0 and the others at least 1 s later; of the two, the one being prepared is
  // passed over.
  for (int n = 2; n < 512; ++n) {
    timers->advance(1s);
    registry.head_start_request("c" + std::to_string(n));
  }
  ASSERT_EQ(registry.size(), 512u);
  registry.head_start_request("new");
  EXPECT_EQ(registry.size(), 512u);
  EXPECT_TRUE(registry.head_start_contains("b-preparing"));
  EXPECT_FALSE(registry.head_start_contains("a-oldest")) << "equal times go in content id order";
}

core::HlsLayout layout(std::vector<core::FileRange> needed, std::vector<core::FileRange> segments) {
  core::HlsLayout built;
  built.needed_ranges = std::move(needed);
  built.segment_ranges = std::move(segments);
  return built;
}

TEST(HeadStartRanges, ComeFromTheLayoutAndMustFitTheObject) {
  EXPECT_EQ(head_start_outcome(layout({{0, 500}}, {{600, 900}}), std::nullopt, 1000, false),
            HeadStartState(head_start::Ready{{{0, 500}, {600, 900}}, true}));
  // With the last argument true, 16 bytes come off the object: of 1000, 984 are left, so a range
  // ending at 984 fits and one ending at 985 fails. The needed range stays ahead of the segment
  // even where it lies later in the object.
  EXPECT_EQ(head_start_outcome(layout({{700, 984}}, {{0, 300}}), std::nullopt, 1000, true),
            HeadStartState(head_start::Ready{{{700, 984}, {0, 300}}, false}));
  EXPECT_EQ(head_start_outcome(layout({{700, 985}}, {{0, 300}}), std::nullopt, 1000, true),
            HeadStartState(head_start::Failed{"el arranque [700, 985) se sale del objeto (984 B)"}));
  // A segment range of no bytes counts as no segment.
  EXPECT_EQ(head_start_outcome(layout({{0, 5}}, {{0, 0}}), std::nullopt, 1000, false),
            HeadStartState(head_start::Failed{"el layout no trae segmentos"}));
  // Without the object's size the ranges can't be checked against it, so the outcome is pending
  // and not a failure.
  EXPECT_EQ(head_start_outcome(layout({{0, 5}}, {{5, 9}}), std::nullopt, std::nullopt, false),
            HeadStartState(head_start::Pending{}));
  EXPECT_EQ(head_start_outcome(std::nullopt, std::string("sin moov"), 1000, false),
            HeadStartState(head_start::Failed{"sin moov"}));
  EXPECT_EQ(head_start_outcome(std::nullopt, std::nullopt, 1000, false), HeadStartState(head_start::Pending{}));

  // Range ends are exclusive: [0, 2097152) touches chunk 0 alone, the single byte at 2097152
  // brings in chunk 1, and the empty [9, 9) adds nothing.
  EXPECT_EQ(chunks_of_ranges({{0, 2'097'152}, {2'097'152, 2'097'153}, {9, 9}}, 2'097'152),
            (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace corvetail::app::downloads
