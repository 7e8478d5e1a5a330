// The Lethe sync over a real store, an ingest queue and answers the test hands out, time driven
// by hand: who is asked (Nerve nodes first, never the node itself, each peer once), the jobs in
// prefix-then-source order four at a time, each id enqueued once per pass, the counters of the
// closing line, and the loop's cadence.
#include "app/downloads/lethe/lethe_sync.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/store/lethe_fragments.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using Listing = Result<std::vector<std::string>>;

TEST(LetheSyncSources, NerveNodesComeFirstThenTheRegistryNeverTheNodeItselfAndEachPeerOnce) {
  const auto own = p2p::PeerId::random(), nerve = p2p::PeerId::random(), both = p2p::PeerId::random(),
             lethe = p2p::PeerId::random();
  swarm_task::LetheRegistry registry;
  for (const auto& peer : {lethe, own, both}) registry.upsert({.peer_id = peer}, 0);
  EXPECT_EQ(lethe_sync_sources({nerve, own, both}, registry, own),
            (std::vector<SyncSource>{{"nerve", nerve}, {"nerve", both}, {"lethe", lethe}}));
}

class LetheSyncTest : public core::testing::StoreTest {
 protected:
  struct Asked {
    p2p::PeerId peer;
    std::string prefix;
    std::uint8_t bits;
    p2p::OneshotSender<Listing> reply;
  };

  LetheSyncParts parts() {
    return {core::SqliteStorePtr(std::shared_ptr<void>(), &store()),
            settings_,
            [this] { return sources_; },
            [this](p2p::PeerId peer, std::string prefix, std::uint8_t bits) -> p2p::BoxFuture<Listing> {
              auto [reply, answer] = p2p::oneshot<Listing>();
              asked_.push_back({std::move(peer), std::move(prefix), bits, std::move(reply)});
              return p2p::map_future(
                  p2p::BoxFuture<std::optional<Listing>>(std::make_unique<p2p::OneshotReceiver<Listing>>(std::move(answer))),
                  [](std::optional<Listing> got) { return got ? std::move(*got) : Listing(fail("dropped")); });
            },
            ingest_tx_,
            timers_,
            [this](p2p::BoxFuture<void> task) { p2p::spawn(io_, std::move(task)); }};
  }
  void run() {
    io_.restart();
    io_.poll();
  }
  void advance(p2p::Duration by) {
    timers_->advance(by);
    run();
  }
  /// Answers the query `index` asked.
  void answer(std::size_t index, Listing listing) {
    asked_.at(index).reply.send(std::move(listing));
    run();
  }
  std::vector<IngestRequest> enqueued() {
    std::vector<IngestRequest> taken;
    while (auto request = ingest_rx_.try_recv()) taken.push_back(std::move(*request));
    return taken;
  }
  void start(p2p::Task<SyncPassEnd> pass) {
    p2p::spawn(io_, p2p::boxed([](p2p::Task<SyncPassEnd> pass, std::optional<SyncPassEnd>* end) -> p2p::Task<void> {
                 *end = co_await std::move(pass);
               }(std::move(pass), &end_)));
    run();
  }

  asio::io_context io_;
  std::shared_ptr<p2p::ManualTimerSource> timers_ = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<LetheSettingsCell> settings_ = std::make_shared<LetheSettingsCell>();
  std::vector<SyncSource> sources_;
  std::vector<Asked> asked_;
  std::pair<p2p::Sender<IngestRequest>, p2p::Receiver<IngestRequest>> ingest_ = p2p::channel<IngestRequest>(32);
  p2p::Sender<IngestRequest>& ingest_tx_ = ingest_.first;
  p2p::Receiver<IngestRequest>& ingest_rx_ = ingest_.second;
  std::optional<SyncPassEnd> end_;
};

// Width 8, three prefixes, five sources: fifteen queries, at most four in flight, a batch
// started only once the one before is handled whole.
TEST_F(LetheSyncTest, FifteenQueriesRunInBatchesOfFourThreeInPrefixThenSourceOrder) {
  settings_->set({true, 8, {"0a", "1b", "2c"}});
  for (int i = 0; i < 5; ++i) sources_.push_back({"lethe", p2p::PeerId::random()});
  start(run_lethe_sync_pass(parts()));
  std::vector<std::size_t> batches;
  for (std::size_t handled = 0; handled < asked_.size();) {
    batches.push_back(asked_.size() - handled);
    // Answering out of order changes nothing: the pass waits for the batch in job order.
    for (auto i = asked_.size(); i-- > handled;) answer(i, std::vector<std::string>{});
    handled += batches.back();
  }
  EXPECT_EQ(batches, (std::vector<std::size_t>{4, 4, 4, 3}));
  ASSERT_EQ(asked_.size(), 15u);
  for (std::size_t i = 0; i < asked_.size(); ++i) {
    EXPECT_EQ(asked_[i].prefix, settings_->get().shard_prefixes[i / 5]) << i;
    EXPECT_EQ(asked_[i].peer, sources_[i % 5].peer) << i;
    EXPECT_EQ(asked_[i].bits, 8) << i;
  }
  EXPECT_EQ(end_, SyncPassEnd::Ran);
}

// One id reported by three sources goes to the ingest once, with the first reporter as the
// place to fetch it; an id held already is seen but not enqueued; an empty id counts as
// reported only; a failed query is an error.
TEST_F(LetheSyncTest, EachIdGoesToTheIngestOnceAndTheClosingLineCountsWhatCame) {
  p2p::testing::LogCapture log(spdlog::level::info);
  const std::string shared(64, 'a'), held(64, 'b'), single(64, 'c');
  core::testing::ok(core::insert_lethe_fragment(store(), held, "video/mp4", 1, "", 0));
  settings_->set({true, 0, {}});
  for (int i = 0; i < 4; ++i) sources_.push_back({i == 0 ? "nerve" : "lethe", p2p::PeerId::random()});
  start(run_lethe_sync_pass(parts()));
  ASSERT_EQ(asked_.size(), 4u);
  EXPECT_EQ(asked_[0].prefix, "") << "width 0 asks the whole space";
  answer(0, std::vector<std::string>{shared, held});
  answer(1, std::vector<std::string>{"", shared, single});
  answer(2, std::vector<std::string>{shared});
  answer(3, fail("outbound failure"));
  EXPECT_EQ(enqueued(), (std::vector<IngestRequest>{{sources_[0].peer, std::nullopt, shared, std::nullopt},
                                                     {sources_[1].peer, std::nullopt, single, std::nullopt}}));
  EXPECT_EQ(log.lines_with("[LETHE-SYNC] starting pass with 4 source peer(s)").size(), 1u);
  EXPECT_EQ(log.lines_with("[LETHE-SYNC] pass complete: 2 enqueued, 3 unique CIDs seen, 6 total reported, 1 errors").size(),
            1u);
}

// A closed ingest drops the rest of the answer at hand; the pass still handles the others and
// logs its totals.
TEST_F(LetheSyncTest, AClosedIngestDropsTheRestOfTheListAndThePassEnds) {
  p2p::testing::LogCapture log(spdlog::level::info);
  settings_->set({true, 0, {}});
  sources_ = {{"lethe", p2p::PeerId::random()}, {"lethe", p2p::PeerId::random()}};
  start(run_lethe_sync_pass(parts()));
  ingest_rx_.close();
  answer(0, std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')});
  answer(1, std::vector<std::string>{std::string(64, 'c')});
  EXPECT_EQ(end_, SyncPassEnd::Ran);
  EXPECT_EQ(log.lines_with("pass complete: 0 enqueued, 2 unique CIDs seen, 3 total reported, 0 errors").size(), 1u);
}

TEST_F(LetheSyncTest, ThePassEndsEarlyWithoutTheRoleASourceOrAPrefix) {
  struct Case {
    const char* name;
    LetheSettings settings;
    bool sources;
    SyncPassEnd end;
  };
  const Case cases[] = {{"role off", {false, 0, {}}, true, SyncPassEnd::RoleOff},
                        {"no source", {true, 0, {}}, false, SyncPassEnd::NoSources},
                        {"width 8 without prefixes", {true, 8, {}}, true, SyncPassEnd::NoPrefixes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_->set(c.settings);
    sources_.clear();
    if (c.sources) sources_.push_back({"lethe", p2p::PeerId::random()});
    end_.reset();
    start(run_lethe_sync_pass(parts()));
    EXPECT_EQ(end_, c.end);
    EXPECT_TRUE(asked_.empty());
  }
}

// First pass 120 s after start; 60 s after a pass without sources, 1,800 s after one with the
// role off or after a full pass.
TEST_F(LetheSyncTest, TheLoopKeepsItsCadence) {
  p2p::testing::LogCapture log(spdlog::level::info);
  settings_->set({true, 0, {}});
  p2p::spawn(io_, p2p::boxed(lethe_sync_loop(parts())));
  run();
  const auto skipped = [&] { return log.lines_with("skipped: 0 sources").size(); };
  advance(119s);
  EXPECT_EQ(skipped(), 0u);
  advance(1s);
  EXPECT_EQ(skipped(), 1u);
  advance(60s);
  EXPECT_EQ(skipped(), 2u) << "60 s later without sources";
  sources_.push_back({"lethe", p2p::PeerId::random()});
  advance(60s);
  ASSERT_EQ(asked_.size(), 1u);
  answer(0, std::vector<std::string>{});
  advance(1799s);
  EXPECT_EQ(asked_.size(), 1u);
  settings_->set({false, 0, {}});
  advance(1s);
  EXPECT_EQ(asked_.size(), 1u) << "the role is off";
  settings_->set({true, 0, {}});
  advance(1799s);
  EXPECT_EQ(asked_.size(), 1u);
  advance(1s);
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(LetheSyncTest, TheSwitchsPassComesThreeSecondsLaterOnce) {
  settings_->set({true, 0, {}});
  sources_.push_back({"lethe", p2p::PeerId::random()});
  p2p::spawn(io_, p2p::boxed(lethe_sync_once(parts())));
  run();
  advance(2s);
  EXPECT_TRUE(asked_.empty());
  advance(1s);
  ASSERT_EQ(asked_.size(), 1u);
  answer(0, std::vector<std::string>{});
  advance(3600s);
  EXPECT_EQ(asked_.size(), 1u) << "one pass, no repeat";
}

}  // namespace
}  // namespace corvetail::app::downloads
