// The account-state loop's steps over real stores and the inbox node's keeping rules, on the
// hand-driven clock: the change flush in batches of 500 under the thread's write batch, keys
// that wait to be applied handed back, keys a crash left in flight queued again at the start
// and published, the sync run's reruns, the first projection and the delay of a full pass.
#include "app/pchat/account/sync/account_loop_steps.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/pchat/account/sync/account_objects_io.hpp"
#include "core/records/pchat_records.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/account_records.hpp"
#include "core/store/pchat_links.hpp"
#include "tests/app/pchat/account/account_nodes_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using core::AccountKeyKind;

// Takes the place of the apply step in a sync run: it finishes at once with 0 and touches neither
// the store nor the replica.
p2p::Task<std::uint64_t> all_applied() { co_return 0; }

// Drives the loop's steps against a real store and replica, with a projection that needs no
// families. The tests queue keys, run a step, then compare three places that can disagree: the
// change queue, the keys in flight and the stored records.
class AccountLoopStepsTest : public ::testing::Test, protected AccountNodes {
 protected:
  // Projects each key as the value "v:" + key, the way a family's projection writes its record.
  AccountLoopParts parts(AccountDevice& device) {
    AccountLoopParts loop;
    loop.sync = {device.service, device.replica.get(), [] { return all_applied(); }};
    // The lambda holds the fixture and the device by reference, so a loop built here must not
    // outlive the test. A key found in pending goes into requeue and is neither written nor
    // counted: with keys a, b, c and b pending, written ends at 2.
    loop.project = [this, &device](const std::vector<std::string>& keys, const std::set<std::string>& pending) {
      batches.push_back(keys.size());
      // Runs after the batch size is recorded and before the first write, so a hook that sees
      // batches.size() == 1 knows it is inside the first batch.
      if (during_projection) during_projection();
      ProjectedBatch projected;
      for (const auto& key : keys) {
        if (pending.contains(key)) {
          projected.requeue.push_back(key);
          continue;
        }
        EXPECT_TRUE(device.replica->write(key, to_bytes("v:" + key)));
        ++projected.written;
      }
      return projected;
    };
    // Neutral answers: no leaves moved and no account switch. A test that needs another answer
    // replaces the member on its own copy.
    loop.move_old_group_leaves = [] { return std::uint64_t{0}; };
    loop.check_account_switch = [] { return Result<bool>(false); };
    return loop;
  }
  void queue(AccountDevice& device, std::vector<std::string> keys) {
    // Queues the names alone, without writing a value, so a record can appear only once a
    // projection has run. A failed ASSERT here leaves this helper but not the calling test.
    ASSERT_TRUE(core::note_acct_change(*device.store, keys));
  }
  // Asks the store, not the replica. While a batch is open, or after one was dropped, the two can
  // give different answers.
  bool stored(AccountDevice& device, const std::string& key) { return core::has_acct_record(*device.store, key).value(); }
  std::uint64_t queued(AccountDevice& device) { return core::count_acct_changes(*device.store).value(); }

  std::vector<std::size_t> batches;
  std::function<void()> during_projection;
};

TEST_F(AccountLoopStepsTest, AFlushProjectsBatchesOf500EachInOneTransaction) {
  // The local name already hides the fixture's device() inside its own initialiser, so the call
  // needs this->.
  auto& device = this->device();
  std::vector<std::string> keys;
  for (int i = 0; i < 1'200; ++i) keys.push_back("set/k" + std::to_string(i));
  queue(device, keys);
  during_projection = [&] {
    if (batches.size() != 1) return;
    // Written on another thread while this one's batch is open: straight to the store.
    std::thread other([&] { EXPECT_TRUE(device.replica->write("profile/name", to_bytes("Ana"))); });
    // The join comes before the projection goes on, so the other thread's write has ended while
    // this batch is still open. If that write had to wait for the batch to close, the test would
    // hang here.
    other.join();
  };
  bool checked = false;
  auto loop = parts(device);
  // A copy of the plain projection is kept so that the wrapper can run it first. The checks that
  // follow therefore look at a batch whose keys are already written but not committed.
  auto project = loop.project;
  loop.project = [&](const std::vector<std::string>& batch, const std::set<std::string>& pending) {
    auto projected = project(batch, pending);
    // One look is enough, and only the first batch runs the other thread, so the checks are
    // limited to that batch.
    if (!checked) {
      checked = true;
      EXPECT_FALSE(stored(device, batch.front())) << "held by the thread's batch until its commit";
      EXPECT_TRUE(stored(device, "profile/name"));
    }
    return projected;
  };

  // The result counts written keys over all the batches: 500 + 500 + 200.
  EXPECT_EQ(run(flush_account_changes(loop)), 1'200u);
  EXPECT_EQ(batches, (std::vector<std::size_t>{500, 500, 200}));
  EXPECT_EQ(queued(device), 0u);
  // Recovery returns how many keys it moved back from in flight. The empty queue checked just
  // above would not show a leftover, because keys in flight are not counted there.
  EXPECT_EQ(core::acct_recover_inflight(*device.store).value(), 0u) << "every batch was closed";
  EXPECT_TRUE(stored(device, "set/k1199"));
  // The saved clock must match the replica's after the last commit, or a restart would continue
  // from an older value than the records carry.
  EXPECT_EQ(device.config("acct:lamport"), std::to_string(device.replica->lamport().value()));
  EXPECT_TRUE(device.config("acct:dirty"));
}

TEST_F(AccountLoopStepsTest, AKeyWaitingToBeAppliedGoesBackAndEndsTheFlush) {
  auto& device = this->device();
  queue(device, {"set/a", "set/b", "set/c"});
  // The mark lives in the store; the flush reads it and hands it to the projection as its pending
  // set.
  ASSERT_TRUE(core::mark_acct_apply_pending(*device.store, std::vector<std::string>{"set/b"}));
  // Only set/a and set/c count as written. Since set/b returns to the queue, a flush that ran
  // until the queue was empty would never end, so a requeued key has to stop it.
  EXPECT_EQ(run(flush_account_changes(parts(device))), 2u);
  EXPECT_EQ(batches.size(), 1u) << "no second batch takes set/b again";
  EXPECT_FALSE(stored(device, "set/b"));
  EXPECT_EQ(core::take_acct_changes(*device.store, 10).value(), std::vector<std::string>{"set/b"});
}

TEST_F(AccountLoopStepsTest, KeysACrashLeftInFlightAreQueuedAtTheStartAndReachTheNodes) {
  node("http://a");
  auto& device = this->device();
  queue(device, {"set/a", "set/b"});
  auto crashing = parts(device);
  // Writes every key before throwing, so the replica already holds values that the store's open
  // batch never commits.
  crashing.project = [&](const std::vector<std::string>& keys, const std::set<std::string>&) -> ProjectedBatch {
    for (const auto& key : keys) EXPECT_TRUE(device.replica->write(key, to_bytes("x")));
    throw std::runtime_error("the program stops here");
  };
  // Runs a single batch, and the exception must reach the caller: the batch is rolled back, but
  // the keys taken from the queue stay in flight.
  EXPECT_THROW(flush_change_batch(crashing), std::runtime_error);
  EXPECT_EQ(queued(device), 0u) << "the keys sit in flight";
  EXPECT_FALSE(stored(device, "set/a"));
  EXPECT_FALSE(device.replica->value("set/a")) << "the replica ran ahead of the store and was dropped";

  auto loop = parts(device);
  // The start step moves the two keys from in flight back into the queue, which is what makes the
  // next flush see them.
  account_loop_start(loop);
  EXPECT_EQ(queued(device), 2u);
  // This projection writes "v:" values, so the "v:set/b" read further down proves that the keys
  // were projected anew and that the interrupted "x" was not kept.
  EXPECT_EQ(run(flush_account_changes(loop)), 2u);
  EXPECT_TRUE(run(run_account_sync(loop.sync, true)).outcome.is<AccountSyncOutcome::Published>());

  // A second call to device() gives another device of the same account, with its own store and
  // replica.
  auto& other = this->device();
  advance(std::chrono::seconds(5));
  // Nothing has been read from the node yet, so this replica holds no record written by another
  // device.
  EXPECT_FALSE(other_device_active(*other.service, *other.replica));
  EXPECT_EQ(run(run_account_sync(parts(other).sync, true)).changed_keys, (std::vector<std::string>{"set/a", "set/b"}));
  EXPECT_EQ(other.replica->value("set/b"), to_bytes("v:set/b"));
  EXPECT_TRUE(other_device_active(*other.service, *other.replica)) << "the first device wrote them 5 s ago";
  EXPECT_FALSE(other_device_active(*device.service, *device.replica)) << "its own records only";
  // Thirty days are 2,592,000 s, so this step alone passes the limit by one second; the 5 s that
  // went by earlier only add to it.
  advance(std::chrono::seconds(2'592'001));
  EXPECT_FALSE(other_device_active(*other.service, *other.replica)) << "30 days later";
}

TEST_F(AccountLoopStepsTest, StartMovesKeysLeftToRetryIntoThePendingMarks) {
  auto& device = this->device();
  // Text that is not JSON yields no keys, and the setting is still removed. In the array the
  // number 7 is skipped and the two strings become marks, listed in key order, so chat/b comes
  // before grp/a. The first case leaves no marks behind for the second.
  const struct {
    std::string retry;
    std::vector<std::string> pending;
  } cases[] = {{"not json", {}}, {R"( ["grp/a", 7, "chat/b"] )", {"chat/b", "grp/a"}}};
  for (const auto& c : cases) {
    ASSERT_TRUE(device.service->config_set("acct:retry", c.retry));
    account_loop_start(parts(device));
    EXPECT_FALSE(device.config("acct:retry")) << c.retry;
    EXPECT_EQ(core::list_acct_apply_pending(*device.store).value(), c.pending) << c.retry;
  }
  auto refused = parts(device);
  refused.check_account_switch = [] { return Result<bool>(fail("No se pudo preparar la copia de seguridad de tu cuenta.")); };
  // An empty list is valid and would be removed by a normal start, so its presence afterwards
  // shows that the step ended before handling retries.
  ASSERT_TRUE(device.service->config_set("acct:retry", "[]"));
  account_loop_start(refused);
  EXPECT_TRUE(device.config("acct:retry")) << "a failed switch check stops the start step";
}

TEST_F(AccountLoopStepsTest, ASyncRunPassesAgainWhileANodeHoldsAnotherVersionAtMostThrice) {
  node("http://a");
  node("http://b");
  auto& device = this->device();
  ASSERT_TRUE(device.replica->write("profile/name", to_bytes("Ana")));
  silent = {"http://a", "http://b"};
  // The test never advances the clock, so this time is also the time of the successful run checked
  // at the end.
  const auto started = now;
  EXPECT_TRUE(run(run_account_sync(parts(device).sync, true)).outcome.is<AccountSyncOutcome::NoNodes>());
  EXPECT_FALSE(device.config("acct:full_at")) << "no complete successful run";
  silent.clear();
  // Clearing silent changes only how the nodes answer. What the service noted about them during
  // the failed run has to be reset separately.
  for (const auto& name : names()) device.service->mark_node_inbox(name, true);

  // On a, another version of the root, far ahead, that this device cannot open.
  ASSERT_EQ(run(put_account_object(device.service, object_key(AccountKeyKind::Root), 1ull << 62, Bytes(40, 7),
                                   {"http://a"}))
                .accepted,
            1u);
  // The prefix stops at "?v=", so it matches a root write of whatever version.
  const auto root_path = "/index/" + object_key(AccountKeyKind::Root).address + "?v=";
  int root_puts_on_a = 0;
  // The counter does two jobs: it numbers a new key for each root sent to node a, giving set/k1 to
  // set/k3, and it counts the passes. Reads, page writes and requests to b return early.
  before_answer = [&](const std::string& node, const NodeRequest& request) {
    if (node != "http://a" || request.method != NodeMethod::Put || !request.path.starts_with(root_path)) return;
    // A change made meanwhile: the next pass has a page to publish again.
    EXPECT_TRUE(device.replica->write("set/k" + std::to_string(++root_puts_on_a), to_bytes("x")));
  };
  const auto report = run(run_account_sync(parts(device).sync, true));
  EXPECT_EQ(root_puts_on_a, 3) << "each pass publishes a newer root, a refuses each, the third is the last";
  EXPECT_TRUE(report.reran);
  EXPECT_TRUE(report.outcome.is<AccountSyncOutcome::Published>()) << "b took them";
  // The refusals from a do not spoil the complete run: b accepted, so the time is recorded.
  EXPECT_EQ(device.config("acct:full_at"), std::to_string(started));
}

TEST_F(AccountLoopStepsTest, TheFirstProjectionQueuesWhatTheStoreHeldAfterACompleteRead) {
  node("http://a");
  auto& device = this->device();
  ASSERT_TRUE(core::insert_chat_link(*device.store, {Bytes(16, 0x99), 1, core::link_kind::permanent, 0, 0, false, false}));
  // Inserting the link already noted a change. Taking and clearing it leaves both the queue and
  // the in-flight keys empty, so the key found at the end can come only from the first projection.
  const auto noted = core::take_acct_changes(*device.store, 100).value();
  ASSERT_TRUE(core::clear_acct_inflight(*device.store, noted)) << "only the first projection queues it below";

  silent.insert("http://a");
  (void)run(account_state_step(parts(device), true, false));
  EXPECT_FALSE(device.config("acct:boot")) << "no complete read, no first projection";

  silent.clear();
  device.service->mark_node_inbox("http://a", true);
  (void)run(account_state_step(parts(device), true, false));
  EXPECT_EQ(device.config("acct:boot"), "4");
  // The key is the hexadecimal form of the link's 16 bytes: 0x99 sixteen times gives 32 nines.
  EXPECT_EQ(core::take_acct_changes(*device.store, 10).value(), std::vector<std::string>{"lnk/" + std::string(32, '9')});
}

TEST_F(AccountLoopStepsTest, FullPassDelayFollowsTheLastCompleteRun) {
  auto& device = this->device();
  // Without synced_at the pass is due at once, whatever full_at says. Otherwise a day is counted
  // from full_at and held between 600 and 86,400: 86,000 s ago leaves 400, raised to 600. A
  // missing or unreadable time gives 600, and one a year ahead is cut to 86,400.
  const struct {
    std::optional<std::string> synced_at, full_at;
    std::int64_t delay;
  } cases[] = {
      {std::nullopt, std::to_string(now), 0},
      {"1", std::to_string(now - 86'000), 600},
      {"1", std::to_string(now), 86'400},
      {"1", "abc", 600},
      {"1", std::nullopt, 600},
      {"1", std::to_string(now + 365 * 86'400), 86'400},
  };
  for (const auto& c : cases) {
    // An absent value deletes the setting, so that a case does not inherit what the previous one
    // stored.
    for (const auto& [key, value] : {std::pair{"acct:synced_at", c.synced_at}, std::pair{"acct:full_at", c.full_at}}) {
      if (value) ASSERT_TRUE(device.service->config_set(key, *value)); else (void)device.service->config_delete(key);
    }
    EXPECT_EQ(full_pass_delay(*device.service).count(), c.delay) << c.full_at.value_or("(none)");
  }
}

}  // namespace
}  // namespace corvetail::app::pchat
