// Whether Lethe nodes hold some content ids: the questions each holder gets, and the answer of
// check_lethe_availability over real Lethe nodes on loopback: beside a holder that never
// answers, and a node that says it holds every id and holds none of them.
#include "app/commands/roles/lethe_availability.hpp"

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/roles/holder_sweep.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/runtime/thread_clock.hpp"
#include "core/store/lethe_fragments.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/commands/roles/lethe_holders_fixture.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using app::testing::connect;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_task_on_nodes;
using corvetail::testing::run_until;
using swarm_task::testing::Node;

core::LethePeer lethe_node(std::uint8_t shard_bits, std::vector<std::string> prefixes, std::uint64_t now) {
  return core::LethePeer{p2p::PeerId::random(), std::move(prefixes), shard_bits, 10, 0, {}, now,
                         core::LetheReachability::Open};
}

std::string numbered_cid(std::size_t i) { return fmt::format("{:064x}", i); }

using LetheAvailabilityNodes = app::testing::LiarAndHonestNodes;

TEST(HolderSweepPlan, EachHolderGetsItsIdsInOrderInBatchesOf500) {
  constexpr std::uint64_t kNow = 1'000'000;
  const auto everything = lethe_node(0, {}, kNow);
  const auto stale = lethe_node(0, {}, kNow - 1801);
  const auto other_shard = lethe_node(4, {"f"}, kNow);
  std::vector<std::string> cids;
  for (std::size_t i = 0; i < 1201; ++i) cids.push_back(numbered_cid(i));

  const auto plan = plan_holder_sweep(cids, KnownLetheNodes{{everything, stale, other_shard}, {}}, kNow);
  ASSERT_EQ(plan.size(), 1u) << "a stale node and one of another shard are asked nothing";
  EXPECT_EQ(plan[0].holder, everything.peer_id);
  ASSERT_EQ(plan[0].batches.size(), 3u);
  EXPECT_EQ(plan[0].batches[0].size(), 500u);
  EXPECT_EQ(plan[0].batches[1].size(), 500u);
  EXPECT_EQ(plan[0].batches[2].size(), 201u);
  EXPECT_EQ(plan[0].batches[1].front(), numbered_cid(500));
  EXPECT_EQ(plan[0].batches[2].back(), numbered_cid(1200));
}

TEST(LetheAvailabilityTwoNodes, CensusPairsThenAnswersOfAHolderThenNothingKnown) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  Node b(io, timers, {}, core::desktop_node_flags(),
         [&](swarm_task::SwarmTaskContext& context) { context.lethe.settings->set({true, 0, {}}); });
  std::vector<std::string> cids;
  for (std::size_t i = 0; i < 1202; ++i) cids.push_back(numbered_cid(i));
  for (auto held : {0, 700, 1201, 2}) ASSERT_TRUE(core::insert_lethe_fragment(*b.store, cids[held], "video/mp4", 10, "", 0));
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});
  // B keeps the bytes of three of the pieces it lists, and A has them; the fourth is not on A.
  for (auto held : {0, 700, 1201}) {
    app::testing::put_media(b, cids[held], 10, static_cast<std::uint8_t>(held));
    app::testing::put_media(a, cids[held], 10, static_cast<std::uint8_t>(held));
  }
  AppState state(*a.commands, timers, downloads::make_download_parts);

  // Until A's connection to B is up a question fails; ask until one is answered.
  ASSERT_TRUE(connect(io, state, b.peer, cids[0]));
  const auto test = roles::claim_test(state, roles::PieceSources{a.store, a.folder.path(), a.peer.to_bytes()});

  const auto now = unix_millis_now() / 1000;
  const auto blind = p2p::PeerId::random();
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    auto holder = swarm_task::lethe_entry_from_identify(b.peer, {*b.tcp_address()}, static_cast<std::int64_t>(now));
    holder.shard_bits = 4;
    holder.shard_prefixes = {"0"};
    registry.upsert(holder, now);
    registry.upsert(swarm_task::lethe_entry_from_identify(blind, {}, static_cast<std::int64_t>(now)), now);
  });
  for (int i = 0; i < 3; ++i) state.confirmed_copies->insert(p2p::PeerId::random(), cids[5]);
  const std::string outside_b(64, 'f');
  auto asked = cids;
  asked.push_back(outside_b);
  asked.push_back(cids[0]);

  auto availability = run_task_on_nodes(io, *timers, check_lethe_availability(state, asked, now, test));
  ASSERT_TRUE(availability);
  EXPECT_EQ(availability->size(), 1203u) << "an id asked twice is one key";
  EXPECT_EQ(availability->at(cids[5]), 3) << "three census pairs, and no question";
  for (auto held : {0, 700, 1201}) EXPECT_EQ(availability->at(cids[held]), 1) << held << ", shown";
  EXPECT_EQ(availability->at(cids[2]), 0) << "B's word alone, on a piece not on A's disk, counts for nothing";
  EXPECT_EQ(availability->at(cids[1]), 0) << "B answered that it does not hold it";
  EXPECT_EQ(availability->at(cids[1200]), 0) << "asked in B's third batch of 201";
  EXPECT_EQ(availability->at(outside_b), -1) << "only the blind holder was asked";

  auto nothing = run_task_on_nodes(io, *timers, check_lethe_availability(state, {}, now, test));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

// L says it holds every id (its table lists them) and holds none of their bytes; H holds the
// photo. A has the photo and the video on disk, so each yes is put to the test on A's bytes:
// L's yes counts for neither (it was 1 for both, all the time), H's photo counts. Of a piece A
// does not have, no copy can be shown: L's yes counts for nothing (it was 1), even when it was
// asked nothing else and is the only node asked. Once the census finds L claiming copies it
// cannot show, L is not asked at all: then nothing is known of that piece.
TEST_F(LetheAvailabilityNodes, AYesCountsOnlyOnceTheHolderShowsTheBytesHeldHere) {
  const auto photo = numbered_cid(1), video = numbered_cid(2), elsewhere = numbered_cid(3);
  ASSERT_NO_FATAL_FAILURE(start(photo, video, {photo, video, elsewhere}));
  AppState& state = *a_state;
  const auto test = test_on_a();
  const auto check = [&](std::vector<std::string> asked) {
    return run_task_on_nodes(io, *timers, check_lethe_availability(state, std::move(asked), now, test));
  };

  const auto all = check({photo, video, elsewhere});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (LetheAvailability{{photo, 1}, {video, 0}, {elsewhere, 0}}))
      << "the photo by H alone, the video by no one, and L, which showed neither, not taken at its word";
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) { registry.remove(honest.peer); });
  const auto not_here = check({elsewhere});
  ASSERT_TRUE(not_here);
  EXPECT_EQ(*not_here, (LetheAvailability{{elsewhere, 0}})) << "asked of nothing it could fail on, L's word alone";

  state.replication.refuted->hold_out(liar.peer, timers->now() + roles::kRefutedHold, timers->now());
  const auto later = check({elsewhere});
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, (LetheAvailability{{elsewhere, -1}})) << "L is no longer asked";
}

}  // namespace
}  // namespace corvetail::app
