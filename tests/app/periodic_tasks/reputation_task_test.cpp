// The reputation upkeep over a real store, on the hand-driven clock: scores refreshed each
// minute, global scores and the interface event, and the removal of old likes, reports and
// orphaned tombstones every sixtieth cycle.
#include "app/periodic_tasks/reputation_task.hpp"

#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "core/store/reputation_rows.hpp"
#include "core/store/reputation_upkeep.hpp"
#include "core/store/sqlite/statement.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

// The wall time handed to the task, in seconds. It stays fixed while the timers advance, so the
// age of a row does not change however many cycles a test runs.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86'400;

class ReputationTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    for (const char* id : {"g1", "g2", "g3"}) {
      core::Group group;
      group.id = id;
      group.name = id;
      ASSERT_TRUE(core::upsert_group(*store, group));
    }
  }
  // The writer is held only until this call returns, which leaves it free for the task's own
  // writes. A failed ASSERT_TRUE leaves this helper but not the test that called it.
  void sql(const std::string& text) {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, text)) << text;
  }
  std::int64_t count(const std::string& text) {
    auto reader = store->acquire_read_connection();
    return core::query_int(*reader, text).value();
  }
  /// Sets the stored score of every row to a value no refresh gives, to see which rows change.
  void mark_scores() { sql("UPDATE reputation SET score = 0.777"); }

  // Called by each test after its rows are in place. The two clocks are separate: timers decide
  // when a cycle runs, and the lambda tells the task what time it is.
  std::unique_ptr<TaskDriver> start() {
    return std::make_unique<TaskDriver>(
        timers, p2p::boxed(reputation_task(timers, store, emitted.emitter(), [] { return kNow; })));
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  testing::EmittedEvents emitted;
  // A real peer id from a new key, since the task skips texts that do not parse as one. It differs
  // from run to run, so the queries build it into their text.
  const std::string peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_base58();
  p2p::testing::LogCapture log;
};

TEST_F(ReputationTaskTest, EachPeerIsScoredInEveryGroupAndCountedOnce) {
  // Three rows for one valid peer and two rows with bad ids make five rows in all, yet the log
  // line below counts 1 peer across 3 groups.
  for (const char* group : {"g1", "g2", "g3"}) ASSERT_TRUE(core::ensure_reputation_row(*store, group, peer));
  for (const char* bad : {"0OIl-not-base58", "3mJr7AoUXx2Wqd"}) ASSERT_TRUE(core::ensure_reputation_row(*store, "g1", bad));
  // Must come before the first cycle: a row that still holds 0.777 afterwards was not rescored,
  // which tells a skipped row from one that was given a score.
  mark_scores();
  auto task = start();
  // Stops 100 ms short of the minute to show that the first cycle waits a full period and does not
  // run at the start.
  task->advance(59900ms);
  EXPECT_TRUE(emitted.events.empty());
  task->advance(100ms);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reputation WHERE peer_id = '" + peer + "' AND score <> 0.777"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reputation WHERE peer_id <> '" + peer + "' AND score = 0.777"), 2)
      << "texts that are no peer id are left as they are";
  EXPECT_EQ(count("SELECT groups_active FROM global_reputation WHERE peer_id = '" + peer + "'"), 3);
  // One global row per valid peer, however many groups it is in, and none for the bad ids.
  EXPECT_EQ(count("SELECT COUNT(*) FROM global_reputation"), 1);
  EXPECT_EQ(log.lines_with("[REPUTATION] Recalculated 1 peers across 3 groups").size(), 1u);
  EXPECT_EQ(emitted.events, (std::vector<std::pair<std::string, std::string>>{{"reputation-updated", "null"}}));
  // The event goes out again in the second cycle, so a cycle with a peer to score emits exactly
  // one.
  task->advance(60s);
  EXPECT_EQ(emitted.events.size(), 2u);
}

TEST_F(ReputationTaskTest, OldLikesAndReportsGoEverySixtiethCycleEvenWithoutPeers) {
  // Turns an age in days into a timestamp counted back from kNow: at(1) is 1,799,913,600.
  const auto at = [](std::int64_t days_ago) { return std::to_string(kNow - days_ago * kDay); };
  // The two likes stand on either side of the age limit: 179 days is kept and 181 days is removed.
  // The reports are far from it, at 200 days and 1 day.
  sql("INSERT INTO likes (id, message_id, group_id, voter_peer_id, timestamp) VALUES "
      "('l-179', 'm1', 'g1', 'p', " + at(179) + "), ('l-181', 'm1', 'g1', 'p', " + at(181) + ")");
  sql("INSERT INTO reports (id, message_id, group_id, reporter_peer_id, timestamp) VALUES "
      "('r-old', 'm-old', 'g1', 'p', " + at(200) + "), ('r-new', 'm-new', 'g1', 'p', " + at(1) + ")");
  // Each tombstone has one report for its message. When the report for m-old expires, its
  // tombstone goes in the same cycle, while m-new keeps both.
  sql("INSERT INTO tombstones (message_id, group_id) VALUES ('m-old', 'g1'), ('m-new', 'g1')");
  auto task = start();
  // Fifty-nine cycles pass here and the sixtieth falls in the next advance.
  task->advance(59min, 1s);
  EXPECT_EQ(count("SELECT COUNT(*) FROM likes"), 2) << "nothing goes before the sixtieth cycle";
  task->advance(1min, 1s);
  // The first count names the row that stays and the next one shows that it is the only one left,
  // so together they prove which like was removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM likes WHERE id = 'l-179'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM likes"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM reports"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tombstones WHERE message_id = 'm-new'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tombstones"), 1);
  EXPECT_EQ(log.lines_with("[CLEANUP] Expired 1 likes, 1 reports, 1 orphaned tombstones").size(), 1u);
  EXPECT_TRUE(emitted.events.empty()) << "no reputation rows, no event";
}

}  // namespace
}  // namespace corvetail::app
