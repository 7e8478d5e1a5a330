// The vault's backup check against a real Lethe node on loopback beside a holder that never
// answers: the census follows the node's answers, the changes are told and stored, the blind
// holder is warned of once, a finished check stands for 600 s on the hand-driven clock, two
// calls at once sweep once, and a check with no Lethe node known starts no window. Then beside
// a node that says it holds every id and holds none of them: only a holder that shows the
// bytes held here is counted.
#include "app/commands/roles/vault_backup_check.hpp"

#include <asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/downloads/download_parts.hpp"
#include "app/runtime/thread_clock.hpp"
#include "core/store/lethe_confirmations.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/commands/roles/lethe_holders_fixture.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_task_on_nodes;
using corvetail::testing::run_until;
using swarm_task::testing::Node;
using swarm_task::testing::RecordingEvents;

std::string vault_cid(std::size_t i) { return fmt::format("{:064x}", i + 5000); }

using CheckOutcome = tl::expected<VaultBackupSummary, std::string>;
using VaultBackupCheckNodes = app::testing::LiarAndHonestNodes;

TEST(VaultVerifyHandler, ANoTakesThePairOutAYesWaitsForItsTestAndOnlyAFirstMissSkipsTheHolder) {
  auto census = std::make_shared<ConfirmedCopies>();
  auto changes = std::make_shared<std::vector<roles::CensusChange>>();
  auto claims = std::make_shared<std::vector<HolderClaim>>();
  const auto holder = p2p::PeerId::random();
  census->insert(holder, "kept");
  census->insert(holder, "lost");
  auto handler = vault_verify_handler(census, changes, claims);
  handler.answered(holder, {"kept", "lost", "new", "never"}, Bytes{1, 0, 1, 0});
  EXPECT_EQ(*changes, (std::vector<roles::CensusChange>{{"lost", holder, false}}));
  EXPECT_EQ(*claims, (std::vector<HolderClaim>{{holder, "new"}})) << "a pair the census has is not tested again";
  EXPECT_TRUE(census->contains(holder, "kept"));
  EXPECT_FALSE(census->contains(holder, "new")) << "not before its test";
  EXPECT_EQ(census->size(), 1u);

  p2p::testing::LogCapture log;
  EXPECT_TRUE(handler.ask_on(holder, true)) << "a holder that answered before is asked its next batch";
  EXPECT_TRUE(log.lines_with("ciego").empty());
  EXPECT_FALSE(handler.ask_on(holder, false));
  EXPECT_EQ(log.lines_with(fmt::format("[VAULT-VERIFY] lethe {} ciego en el primer lote", holder.to_base58())).size(), 1u);
}

TEST(VaultBackupCheck, TheCensusFollowsTheLetheNodeAndAFinishedCheckStandsForTenMinutes) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  Node b(io, timers, {}, core::desktop_node_flags(),
         [&](swarm_task::SwarmTaskContext& context) { context.lethe.settings->set({true, 0, {}}); });
  std::vector<std::string> cids;
  for (std::size_t i = 0; i < 1201; ++i) cids.push_back(vault_cid(i));
  const std::vector<std::size_t> held{0, 700, 1200};
  for (auto i : held) ASSERT_TRUE(core::insert_lethe_fragment(*b.store, cids[i], "image/jpeg", 10, "", 0));
  ASSERT_TRUE(run_until(io, [&] { return b.tcp_address().has_value(); }));
  Node a(io, timers, {*b.tcp_address() + "/p2p/" + b.peer.to_base58()});
  for (std::size_t i = 0; i < cids.size(); ++i) {
    ASSERT_TRUE(core::add_shared_file(*a.store, cids[i], "f.jpg", i % 2 == 0 ? "image/jpeg" : "video/mp4", 100, "", true));
  }
  // B keeps the bytes of the pieces it lists, and A has them: B's yes for each is shown.
  for (auto i : held) {
    app::testing::put_media(b, cids[i], 100, static_cast<std::uint8_t>(i));
    app::testing::put_media(a, cids[i], 100, static_cast<std::uint8_t>(i));
  }
  AppState state(*a.commands, timers, downloads::make_download_parts);
  auto events = std::make_shared<RecordingEvents>();
  const auto test = roles::claim_test(state, roles::PieceSources{a.store, a.folder.path(), a.peer.to_bytes()});
  const auto check = [&] {
    return run_task_on_nodes(io, *timers, verify_vault_backup_run(state, a.store, a.folder.path(), events, test));
  };

  // A pair B no longer holds, believed and stored.
  state.confirmed_copies->insert(b.peer, cids[3]);
  const auto unix_now = unix_millis_now() / 1000;
  ASSERT_TRUE(core::upsert_lethe_confirmation(*a.store, b.peer.to_base58(), cids[3], static_cast<std::int64_t>(unix_now)));

  const auto unasked = check();
  ASSERT_TRUE(unasked && *unasked);
  EXPECT_EQ(**unasked, (VaultBackupSummary{1201, 120'100, 1, 601, 600, 3}))
      << "no Lethe node known: the census as it is; the three pieces A keeps are here";
  EXPECT_TRUE(events->events().empty());

  const auto blind = p2p::PeerId::random();
  state.discovery.lethe_registry->use([&](swarm_task::LetheRegistry& registry) {
    registry.upsert(swarm_task::lethe_entry_from_identify(b.peer, {*b.tcp_address()}, static_cast<std::int64_t>(unix_now)),
                    unix_now);
    registry.upsert(swarm_task::lethe_entry_from_identify(blind, {}, static_cast<std::int64_t>(unix_now)), unix_now);
  });
  // The nodes' trace lines would push the check's own out of the capture.
  p2p::testing::LogCapture log(spdlog::level::info);
  const auto checked = check();
  ASSERT_TRUE(checked && *checked) << (checked ? checked->error() : "");
  EXPECT_EQ((*checked)->backed_up, 3) << "B's three pieces, and the one it lost gone";
  for (auto i : held) EXPECT_TRUE(state.confirmed_copies->contains(b.peer, cids[i])) << i;
  EXPECT_FALSE(state.confirmed_copies->contains(b.peer, cids[3]));
  EXPECT_EQ(events->payloads("backup-updated"), (std::vector<std::string>{R"({"changes":4})"}));
  EXPECT_EQ(log.lines_with(fmt::format("lethe {} ciego en el primer lote", blind.to_base58())).size(), 1u)
      << "warned once, its later batches not asked";
  EXPECT_EQ(log.lines_with("4 cambios de confirmación aplicados (backed_up 1/1201 → 3/1201)").size(), 1u);
  std::vector<std::string> stored;
  ASSERT_TRUE(run_until(io, [&] {
    stored = core::list_confirmed_cids_since(*a.store, unix_now, 3600).value();
    std::sort(stored.begin(), stored.end());
    return stored.size() == 3;
  })) << "the changes are stored in the background";
  EXPECT_EQ(stored, (std::vector<std::string>{cids[0], cids[700], cids[1200]}));

  // Within the 600 s a call answers the census as it is, and nobody is asked.
  state.confirmed_copies->insert(b.peer, cids[5]);
  const auto standing = check();
  ASSERT_TRUE(standing && *standing);
  EXPECT_EQ((*standing)->backed_up, 4);
  timers->advance(600s);
  const auto again = check();
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->backed_up, 3) << "600 s later B is asked again";
  EXPECT_EQ(events->payloads("backup-updated").size(), 2u);

  // Two calls at once: the second waits for the first and answers after it without asking again.
  timers->advance(600s);
  p2p::testing::LogCapture both_log(spdlog::level::info);
  auto first = verify_vault_backup_run(state, a.store, a.folder.path(), events, test);
  auto second = verify_vault_backup_run(state, a.store, a.folder.path(), events, test);
  std::optional<CheckOutcome> first_answer;
  std::optional<CheckOutcome> second_answer;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  ASSERT_TRUE(run_until(
      io,
      [&] {
        if (!first_answer) {
          if (auto polled = first.poll(cx); polled.is_ready()) first_answer = polled.take();
        }
        if (!second_answer) {
          if (auto polled = second.poll(cx); polled.is_ready()) second_answer = polled.take();
        }
        return first_answer && second_answer;
      },
      [&] { timers->advance(1s); }));
  ASSERT_TRUE(*first_answer && *second_answer);
  EXPECT_EQ(**first_answer, **second_answer);
  EXPECT_EQ(both_log.lines_with("ciego en el primer lote").size(), 1u) << "one sweep for both calls";

  ASSERT_TRUE(a.store->lock_writer()->exec("DROP TABLE shared_files"));
  timers->advance(600s);
  const auto unreadable = check();
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(*unreadable);
  EXPECT_NE(unreadable->error().find("shared_files"), std::string::npos) << unreadable->error();
  a.task->stop();
  b.task->stop();
  io.run_for(10ms);
}

// L says it holds every vault id (its table lists them) and holds none of their bytes; H holds
// the photo and says it holds the third piece too, a vault row whose file is not here. A has
// the photo and the video on disk. Each yes is put to the test on A's bytes: L shows neither
// the photo nor the video, so it is counted for nothing; H is counted for the photo. Of the
// piece not here no copy can be shown, so neither word counts for it, and H's untested word
// costs it nothing. A node the census holds out is asked nothing, so not even a no of it
// changes a pair.
TEST_F(VaultBackupCheckNodes, AHolderCountsOnlyOnceItShowsTheBytesHeldHere) {
  const auto photo = vault_cid(1), video = vault_cid(2), not_here = vault_cid(3), unlisted = vault_cid(4);
  ASSERT_NO_FATAL_FAILURE(start(photo, video, {photo, video, not_here}));
  ASSERT_TRUE(core::insert_lethe_fragment(*honest.store, not_here, "image/jpeg", 9000, "", 0));
  AppState& state = *a_state;
  auto& a = *a_node;
  ASSERT_TRUE(core::add_shared_file(*a.store, photo, "foto.jpg", "image/jpeg", 9000, "", true));
  ASSERT_TRUE(core::add_shared_file(*a.store, video, "video.mp4", "video/mp4", 20'000, "", true));
  ASSERT_TRUE(core::add_shared_file(*a.store, not_here, "lejos.jpg", "image/jpeg", 9000, "", true));
  ASSERT_TRUE(core::add_shared_file(*a.store, unlisted, "otra.jpg", "image/jpeg", 100, "", true));
  auto events = std::make_shared<RecordingEvents>();
  const auto test = test_on_a();
  const auto check = [&] {
    return run_task_on_nodes(io, *timers, verify_vault_backup_run(state, a.store, a.folder.path(), events, test));
  };

  const auto checked = check();
  ASSERT_TRUE(checked && *checked) << (checked ? checked->error() : "");
  EXPECT_EQ(**checked, (VaultBackupSummary{4, 38'100, 1, 3, 1, 2}))
      << "the photo alone is backed up; it and the video are here";
  EXPECT_TRUE(state.confirmed_copies->contains(honest.peer, photo));
  EXPECT_FALSE(state.confirmed_copies->contains(honest.peer, not_here)) << "H's word alone, on a piece not here";
  EXPECT_EQ(state.confirmed_copies->size(), 1u) << "L counted for nothing";
  EXPECT_EQ(events->payloads("backup-updated"), (std::vector<std::string>{R"({"changes":1})"}));

  timers->advance(kVaultVerifyStands);
  state.replication.refuted->hold_out(liar.peer, timers->now() + roles::kRefutedHold, timers->now());
  state.confirmed_copies->insert(liar.peer, unlisted);
  const auto held_out = check();
  ASSERT_TRUE(held_out && *held_out);
  EXPECT_EQ((*held_out)->backed_up, 2);
  EXPECT_TRUE(state.confirmed_copies->contains(liar.peer, unlisted)) << "L, held out, was not asked";
}

}  // namespace
}  // namespace corvetail::app
