// The Nerve outbox's sender over a real store, with Nerve nodes that answer as the test says
// and the hand-driven clock: first push, the rule of acceptance, the thinning of retries, and
// the row kept for ever when nobody confirms.
#include "app/periodic_tasks/nerve_outbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "p2p/core/manual_timer.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

// Gives each test a fresh store and a scripted network. The parts share the alive set with the
// fixture, and the push callback reads the fixture's answers at the time of each push, so a test
// can change either while a task is running.
class NerveOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
    parts.store = store;
    parts.alive_nerves = alive;
    parts.now_seconds = [] { return std::int64_t{1'700'000'000}; };
    // Returns every candidate instead of a random few, so the pushed targets can be predicted.
    parts.pick_targets = [](std::vector<std::string> all) { return all; };
    // Records the push, then answers at once. A target with no entry in confirms gets false from
    // operator[], so an unlisted target counts as one that did not confirm.
    parts.push = [this](std::string target, Bytes envelope) {
      pushes.emplace_back(target, std::string(envelope.begin(), envelope.end()));
      return p2p::ready_future(confirms[target]);
    };
  }
  // Replaces the alive set but only adds to or overwrites the answers, so an answer set earlier
  // for another target stays in force. The lock is the one that belongs to the shared set.
  void nerves(const std::vector<std::pair<std::string, bool>>& answers) {
    std::lock_guard lock(alive->mutex);
    alive->urls.clear();
    for (const auto& [url, confirms_push] : answers) {
      alive->urls.insert(url);
      confirms[url] = confirms_push;
    }
  }
  void queue(const std::string& key, std::int64_t created_at = 1) {
    ASSERT_TRUE(core::enqueue_nerve_outbox(*store, key, "grupo", Bytes{'e', 'n', 'v'}, created_at));
  }
  std::vector<core::NerveOutboxRow> rows() { return *core::list_nerve_outbox(*store, 100); }
  /// The targets pushed so far, sorted, and forgotten.
  std::vector<std::string> take_pushed_targets() {
    std::vector<std::string> targets;
    for (const auto& [target, envelope] : pushes) targets.push_back(target);
    pushes.clear();
    std::ranges::sort(targets);
    return targets;
  }
  // Runs one attempt on the row as the store holds it now, including its attempt count. One poll
  // is enough because the scripted pushes are ready immediately; a missing row is reported as a
  // test failure.
  NerveAttempt attempt(const std::string& key) {
    for (auto& row : rows()) {
      if (row.key != key) continue;
      auto task = nerve_outbox_attempt(parts, row);
      p2p::CountingWaker waker;
      auto cx = waker.context();
      auto polled = task.poll(cx);
      EXPECT_TRUE(polled.is_ready());
      return *polled;
    }
    ADD_FAILURE() << "no row " << key;
    return NerveAttempt::Kept;
  }

  // Declared first so that it is destroyed last, after the fixture's store pointers have let go of
  // the database inside it.
  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<AliveNerveUrls> alive = std::make_shared<AliveNerveUrls>();
  std::map<std::string, bool> confirms;
  std::vector<std::pair<std::string, std::string>> pushes;
  NerveOutboxParts parts;
  p2p::testing::LogCapture log;
};

TEST_F(NerveOutboxTest, ARowLeavesOnlyWhenEnoughNervesConfirm) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> nerves;
    int earlier_attempts;
    NerveAttempt expected;
  };
  // One confirmation is enough when there is a single node. With three nodes, two are enough at
  // once, while one is enough only after three earlier attempts: with 2 before the row is kept,
  // with 3 it is done. No confirmation keeps the row even after five.
  const Case cases[] = {
      {"the only nerve confirms", {{"http://a", true}}, 0, NerveAttempt::Done},
      {"one of three, two attempts before", {{"http://a", true}, {"http://b", false}, {"http://c", false}}, 2,
       NerveAttempt::Kept},
      {"one of three, three attempts before", {{"http://a", true}, {"http://b", false}, {"http://c", false}}, 3,
       NerveAttempt::Done},
      {"two of three", {{"http://a", true}, {"http://b", true}, {"http://c", false}}, 0, NerveAttempt::Done},
      {"nobody confirms", {{"http://a", false}}, 5, NerveAttempt::Kept},
  };
  int n = 0;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto key = "msg-" + std::to_string(n++);
    queue(key);
    // The count is raised in the store because attempt() reads the row from there.
    for (int i = 0; i < each.earlier_attempts; ++i) ASSERT_TRUE(core::bump_nerve_outbox_attempt(*store, key, 1));
    nerves(each.nerves);
    EXPECT_EQ(attempt(key), each.expected);
    const auto left = rows();
    const bool still_there = std::any_of(left.begin(), left.end(), [&](const auto& row) { return row.key == key; });
    EXPECT_EQ(still_there, each.expected == NerveAttempt::Kept);
    // Kept rows are removed by hand so that the next case starts with an empty outbox.
    if (still_there) (void)core::delete_nerve_outbox(*store, key);
  }
  EXPECT_EQ(log.lines_with("[NERVE-PUSH] Mensaje msg-0 confirmado por 1 de 1 nerves").size(), 1u);
}

// No call to nerves(), so the alive set is empty. The attempt must return before it counts
// anything; otherwise time spent without nodes would push the row into the slower retry steps.
TEST_F(NerveOutboxTest, WithoutNervesTheRowIsNotEvenCounted) {
  queue("solo");
  EXPECT_EQ(attempt("solo"), NerveAttempt::Kept);
  EXPECT_EQ(rows().at(0).attempts, 0);
  EXPECT_TRUE(pushes.empty());
}

TEST_F(NerveOutboxTest, AStorePeerIsPushedByItsPeerIdInsteadOfItsUrl) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto memory = std::make_shared<core::RelayMemory>();
  parts.relay_memory = memory;
  // The same clock stamps the store node and later judges its age, so moving the timers is what
  // makes it expire.
  parts.monotonic_now = [timers] { return timers->now(); };
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  const auto by_peer = core::peer_node_name(peer);
  // Mapped with a trailing slash while the alive set lists the URL without one; the two must still
  // be matched.
  memory->map_nerve_url_to_peer("http://a/", peer);
  memory->note_store_node(peer, timers->now());
  nerves({{"http://a", true}, {"http://b", true}});
  confirms[by_peer] = true;
  queue("m1");
  EXPECT_EQ(attempt("m1"), NerveAttempt::Done);
  EXPECT_EQ(take_pushed_targets(), (std::vector<std::string>{"http://b", by_peer}));

  // Six hours later the peer is forgotten and its URL is a target again.
  timers->advance(core::kStorePeerMemory);
  // The clock has moved by exactly kStorePeerMemory, so the limit itself already counts as
  // forgotten.
  queue("m2");
  EXPECT_EQ(attempt("m2"), NerveAttempt::Done);
  EXPECT_EQ(take_pushed_targets(), (std::vector<std::string>{"http://a", "http://b"}));
}

TEST_F(NerveOutboxTest, ARowRetractedMeanwhileIsDoneWithoutAPush) {
  queue("retirado");
  nerves({{"http://a", true}});
  // The row is copied before the deletion, so the attempt gets a stale copy and has to look in the
  // store again to find that it is gone.
  const auto row = rows().at(0);
  ASSERT_TRUE(core::delete_nerve_outbox(*store, "retirado"));
  auto task = nerve_outbox_attempt(parts, row);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = task.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  EXPECT_EQ(*polled, NerveAttempt::Done);
  EXPECT_TRUE(pushes.empty());
}

// The sampled counts up to 10 are all due. From 11 to 60 only the multiples of three are: 12, 21,
// 45, 54 and 60 are due, 11, 20, 22, 46, 50 and 55 are not. 201 is also a multiple of three but is
// not due, so the step is wider by then.
TEST_F(NerveOutboxTest, PushesThinOutAsAttemptsGrow) {
  const std::pair<std::int64_t, bool> table[] = {{0, true},   {9, true},   {10, true},  {11, false}, {12, true},
                                                 {20, false}, {21, true},  {22, false}, {45, true},  {46, false},
                                                 {50, false}, {54, true},  {55, false}, {60, true},  {201, false}};
  for (const auto& [attempts, due] : table) EXPECT_EQ(nerve_outbox_row_due(attempts), due) << attempts;
  EXPECT_LE(random_nerve_targets({"1", "2", "3", "4", "5", "6", "7"}).size(), kNerveTargetsPerAttempt);
}

TEST_F(NerveOutboxTest, TheLoopSendsRetriesAndKeepsWhatNobodyTakes) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  queue("m1", 1);
  queue("m2", 2);
  nerves({{"http://a", false}});
  TaskDriver driver(timers, p2p::boxed(nerve_outbox_task(timers, parts)));
  driver.advance(44s);
  EXPECT_TRUE(pushes.empty()) << "the first pass waits 45 s";
  driver.advance(1s);
  EXPECT_EQ(pushes.size(), 2u) << "oldest first, each row pushed";
  EXPECT_EQ(pushes.at(0).first, "http://a");

  // Nobody confirms: the rows stay and are pushed every pass while their attempts are few.
  driver.advance(60s);
  EXPECT_EQ(pushes.size(), 4u);
  EXPECT_EQ(rows().at(0).attempts, 2);

  // The running task sees this because the callback looks the answer up at each push. The third
  // pass pushes both rows once more, 3 x 2 = 6, and as the only node confirms, both leave.
  confirms["http://a"] = true;
  driver.advance(60s);
  EXPECT_TRUE(rows().empty()) << "a confirmed push removes the row";
  EXPECT_EQ(pushes.size(), 6u);
  driver.advance(120s);
  EXPECT_EQ(pushes.size(), 6u) << "nothing left to send";
}

TEST_F(NerveOutboxTest, ARowBeyondItsDueTurnIsCountedNotPushed) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  queue("viejo");
  // The first pass finds 211, which is not due, and raises it to 212. If skipped passes were not
  // counted, the row would stay at 211 and never become due again.
  for (int i = 0; i < 211; ++i) ASSERT_TRUE(core::bump_nerve_outbox_attempt(*store, "viejo", 1));
  nerves({{"http://a", false}});
  TaskDriver driver(timers, p2p::boxed(nerve_outbox_task(timers, parts)));
  driver.advance(45s);
  EXPECT_TRUE(pushes.empty()) << "211 attempts: not a pass of its own";
  EXPECT_EQ(rows().at(0).attempts, 212);
  // Four passes take the count from 212 to 216 without a push; the fifth finds 216 due, pushes and
  // leaves 217. The log line names the count before that push.
  for (int pass = 0; pass < 5 && pushes.empty(); ++pass) driver.advance(60s);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(rows().at(0).attempts, 217) << "216 was due: pushed and counted once";
  EXPECT_EQ(log.lines_with("[NERVE-OUTBOX] Mensaje viejo lleva 216 intentos sin acuse; se mantiene pendiente").size(), 1u);
}

}  // namespace
}  // namespace corvetail::app
