// Sync passes of two devices of one account against the inbox node's own keeping rules, on the
// hand-driven clock: what one device publishes the other reads and merges, both ways; a node
// that holds another version makes the pass ask for another; a node that lags is caught up; a
// publication cut by the time budget is finished by the next pass; a state too big for the
// nodes is refused with the user's sentence.
#include "app/pchat/account/sync/account_sync.hpp"

#include <gtest/gtest.h>

#include "app/pchat/account/sync/account_objects_io.hpp"
#include "core/account_state/acct_pages.hpp"
#include "core/store/account_changes.hpp"
#include "tests/app/pchat/account/account_nodes_fixture.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace testing;
using core::AccountKeyKind;

// Reports 0 and applies nothing, so keys changed by a merge keep their pending marks and the tests
// can inspect them.
p2p::Task<std::uint64_t> nothing_left_to_apply() { co_return 0; }

// Keeps apart the two results of a pass: the returned wish for another pass and the report it
// fills in through a pointer.
struct PassResult {
  bool rerun = false;
  AccountSyncReport report;
};

// Runs passes of one or more devices against shared nodes. The replicas are written directly and
// no loop runs, so each pass starts exactly where the test calls it.
class AccountSyncTest : public ::testing::Test, protected AccountNodes {
 protected:
  // Runs one pass and never repeats it, even when rerun is true; the test decides whether another
  // one follows.
  PassResult pass(AccountDevice& device, bool force = false) {
    PassResult result;
    AccountSyncParts parts{device.service, device.replica.get(), [] { return nothing_left_to_apply(); }};
    result.rerun = run(run_account_sync_pass(parts, force, &result.report));
    return result;
  }
  void write(AccountDevice& device, const std::string& key, const std::string& value) {
    ASSERT_TRUE(device.replica->write(key, to_bytes(value)));
  }
  // An absent key gives an empty optional, which stays distinct from a key that holds an empty
  // value.
  std::optional<std::string> value(AccountDevice& device, const std::string& key) {
    auto held = device.replica->value(key);
    if (!held) return std::nullopt;
    return std::string(held->begin(), held->end());
  }
  std::vector<std::string> pending(AccountDevice& device) { return core::list_acct_apply_pending(*device.store).value(); }
  // Takes the nodes as an argument, so a test can ask a single node what it holds.
  std::optional<RootRead> root_on(const std::vector<std::string>& nodes, AccountDevice& device) {
    return run(read_account_root(device.service, nodes, object_key(AccountKeyKind::Root), state_key()));
  }
};

TEST_F(AccountSyncTest, WhatOneDevicePublishesTheOtherMergesBothWays) {
  node("http://a");
  node("http://b");
  auto& first = device();
  auto& second = device();
  write(first, "set/allow_from_groups", "1");
  write(first, "profile/name", "Ana");

  auto published = pass(first);
  ASSERT_TRUE(published.report.outcome.is<AccountSyncOutcome::Published>());
  const auto& outcome = std::get<AccountSyncOutcome::Published>(published.report.outcome.value);
  EXPECT_EQ(outcome.pages_written, 1u);
  // Both nodes took everything, so the lowest count of acceptances is 2.
  EXPECT_EQ(outcome.min_accepted, 2u);
  EXPECT_FALSE(published.rerun);
  EXPECT_FALSE(first.config("acct:dirty")) << "everything written is on the nodes";
  EXPECT_EQ(first.config("acct:root_seen"), std::to_string(outcome.root_version));
  EXPECT_TRUE(first.config("acct:synced_at"));

  advance(std::chrono::seconds(10));
  auto merged = pass(second);
  EXPECT_TRUE(merged.report.outcome.is<AccountSyncOutcome::UpToDate>()) << "nothing of its own to add";
  EXPECT_TRUE(merged.report.read_complete);
  EXPECT_EQ(merged.report.changed_keys, (std::vector<std::string>{"profile/name", "set/allow_from_groups"}));
  EXPECT_EQ(value(second, "profile/name"), "Ana");
  // The merge changes the replica and marks the keys but does not apply them; the marks remain
  // because the apply step used here does nothing.
  EXPECT_EQ(pending(second), (std::vector<std::string>{"profile/name", "set/allow_from_groups"})) << "left for the apply";
  EXPECT_EQ(second.config("acct:root_seen"), std::to_string(outcome.root_version));

  write(second, "profile/name", "Ana M.");
  advance(std::chrono::seconds(10));
  ASSERT_TRUE(pass(second).report.outcome.is<AccountSyncOutcome::Published>());
  advance(std::chrono::seconds(10));
  auto back = pass(first);
  EXPECT_EQ(back.report.changed_keys, std::vector<std::string>{"profile/name"});
  EXPECT_EQ(value(first, "profile/name"), "Ana M.");
  // Comparing whole snapshots also covers what the single values do not show, such as a record
  // present on one side only.
  EXPECT_EQ(first.replica->snapshot().value(), second.replica->snapshot().value());

  // Remembers how many requests were made so far, so that the loop below looks only at those of
  // the last pass.
  const auto before = requests.size();
  advance(std::chrono::seconds(10));
  EXPECT_TRUE(pass(first).report.outcome.is<AccountSyncOutcome::UpToDate>());
  for (auto it = requests.begin() + before; it != requests.end(); ++it) {
    EXPECT_EQ(it->second.method, NodeMethod::Get) << "nothing changed, nothing written: " << it->second.path;
  }
}

TEST_F(AccountSyncTest, ARootWrittenMeanwhileByTheOtherDeviceMakesThePassRunAgain) {
  node("http://a");
  auto& first = device();
  auto& second = device();
  // The explicit length of 8 is needed: without it the string would end at the first zero byte and
  // be empty.
  write(first, "set/inbox_epoch", std::string("\0\0\0\0\0\0\0\2", 8));
  write(second, "profile/name", "Ana");

  // While the second device writes its root, the first publishes one of the same version.
  bool raced = false;
  const auto root_path = "/index/" + object_key(AccountKeyKind::Root).address;
  before_answer = [&](const std::string&, const NodeRequest& request) {
    if (raced || request.method != NodeMethod::Put || !request.path.starts_with(root_path)) return;
    // Set before the nested pass, because that pass writes a root through this same hook.
    // Otherwise each root write would start another pass without end.
    raced = true;
    EXPECT_TRUE(pass(first).report.outcome.is<AccountSyncOutcome::Published>());
  };
  // The second device has already sent its page when its root write is held up. The first device's
  // whole pass runs at that point, so its root reaches the node first and the second's is refused.
  auto conflicted = pass(second);
  ASSERT_TRUE(raced);
  EXPECT_TRUE(conflicted.rerun) << "the node holds the first device's root";
  EXPECT_TRUE(conflicted.report.outcome.is<AccountSyncOutcome::NotAccepted>());
  // The mark has to survive the refused root; without it a later pass could take the name for
  // published.
  EXPECT_TRUE(second.config("acct:dirty")) << "its name is not published yet";

  auto again = pass(second, true);
  EXPECT_FALSE(again.rerun);
  EXPECT_TRUE(again.report.outcome.is<AccountSyncOutcome::Published>());
  // The repeated pass first merges what the first device won the race with, then publishes a root
  // that covers both changes.
  EXPECT_EQ(again.report.changed_keys, std::vector<std::string>{"set/inbox_epoch"});
  advance(std::chrono::seconds(1));
  EXPECT_TRUE(pass(first).report.outcome.is<AccountSyncOutcome::UpToDate>());
  EXPECT_EQ(value(first, "profile/name"), "Ana") << "read from the second device's page during the race";
  EXPECT_EQ(first.replica->snapshot().value(), second.replica->snapshot().value());
}

TEST_F(AccountSyncTest, ANodeThatLagsIsGivenTheNewestObjects) {
  node("http://a");
  node("http://b");
  auto& device = this->device();
  write(device, "profile/name", "Ana");
  ASSERT_TRUE(pass(device).report.outcome.is<AccountSyncOutcome::Published>());

  // Node c joins after the publication and starts empty, so it lags behind a and b by everything.
  offer(device, "http://c");
  advance(std::chrono::seconds(30));
  auto caught_up = pass(device);
  // Catching up a node is not a publication: the state did not change, so the outcome stays
  // UpToDate and only catch_up_writes shows the work.
  EXPECT_TRUE(caught_up.report.outcome.is<AccountSyncOutcome::UpToDate>());
  EXPECT_EQ(caught_up.report.catch_up_writes, 2u) << "page 0 and the root, on c alone";
  const auto on_c = root_on({"http://c"}, device);
  ASSERT_TRUE(on_c);
  ASSERT_EQ(on_c->roots.size(), 1u);
  // The copy on c has the same version as the root seen before, so the existing root was sent on
  // and no new one was made.
  EXPECT_EQ(std::to_string(on_c->roots.front().version), device.config("acct:root_seen"));

  advance(std::chrono::seconds(30));
  EXPECT_EQ(pass(device).report.catch_up_writes, 0u) << "every node holds the newest now";
}

TEST_F(AccountSyncTest, APublicationCutByTheBudgetIsFinishedByTheNextPass) {
  node("http://a");
  auto& first = device();
  auto& second = device();
  // Enough bytes under "vault/" to spread over several pages.
  for (int i = 0; i < 8; ++i) write(first, "vault/file/f" + std::to_string(i), std::string(60'000, 'a' + i));
  write(first, "profile/name", "Ana");

  int puts = 0;
  // Makes each write cost 15 s of timer time and leaves reads free, so the budget runs out at a
  // known write.
  before_answer = [&](const std::string&, const NodeRequest& request) {
    if (request.method != NodeMethod::Put) return;
    ++puts;
    timers->advance(std::chrono::seconds(15));
  };
  auto cut = pass(first);
  ASSERT_TRUE(cut.report.outcome.is<AccountSyncOutcome::PartlyPublished>());
  // The two values are the pages written and those still to write; the second is compared with the
  // next pass's count.
  const auto [written, left] = std::get<AccountSyncOutcome::PartlyPublished>(cut.report.outcome.value);
  EXPECT_EQ(written, 2u) << "15 s after the first page, 30 s after the second: the budget of 20 s is spent";
  EXPECT_GT(left, 0u);
  EXPECT_EQ(puts, 2);
  // The layout being published is kept in this setting, so that the next pass goes on with it. It
  // disappears once the publication is complete.
  EXPECT_TRUE(first.config("acct:pub_layout"));
  EXPECT_TRUE(first.config("acct:dirty"));
  // The root must come last. If it were written earlier, another device could follow it to pages
  // that are not on the nodes yet.
  EXPECT_TRUE(root_on({"http://a"}, first)->roots.empty()) << "no root before every page is written";

  before_answer = nullptr;
  puts = 0;
  advance(std::chrono::seconds(5));
  auto finished = pass(first);
  ASSERT_TRUE(finished.report.outcome.is<AccountSyncOutcome::Published>());
  // Exactly the remaining pages are written. A restart from the beginning would give left plus the
  // 2 already done.
  EXPECT_EQ(std::get<AccountSyncOutcome::Published>(finished.report.outcome.value).pages_written, left)
      << "the pages written before are recognised by their notes";
  EXPECT_FALSE(first.config("acct:pub_layout"));

  advance(std::chrono::seconds(5));
  EXPECT_TRUE(pass(second).report.read_complete);
  // The second device rebuilds the full state from pages written in two different passes, so the
  // cut left no gap.
  EXPECT_EQ(second.replica->snapshot().value(), first.replica->snapshot().value());
}

TEST_F(AccountSyncTest, AStateTooBigForTheNodesIsRefusedWithTheUsersSentence) {
  node("http://a");
  auto& device = this->device();
  // Seventeen values of 64 KiB that share one page even at 1,024 pages.
  const std::uint32_t target = core::acct_page_of("vault/file/x0", 1'024);
  int found = 0;
  // The loop ends on the number of matches, not on i. About one name in 1,024 falls on the target
  // page, so finding 17 takes some 17,000 tries.
  for (int i = 0; found < 17; ++i) {
    const auto key = "vault/file/x" + std::to_string(i);
    // Only matching keys are written. Together they hold 17 × 65,536 = 1,114,112 bytes, and
    // splitting the state into more pages cannot separate them.
    if (core::acct_page_of(key, 1'024) != target) continue;
    write(device, key, std::string(65'536, 'v'));
    ++found;
  }
  auto refused = pass(device);
  ASSERT_TRUE(refused.report.outcome.is<AccountSyncOutcome::TooBig>());
  EXPECT_EQ(std::get<AccountSyncOutcome::TooBig>(refused.report.outcome.value).text, std::string(kAccountTooBigText));
  EXPECT_EQ(device.config("acct:error"), std::string(kAccountTooBigText));
  // The refusal is not a success, so the sync time stays unset while the error text is stored for
  // the user.
  EXPECT_FALSE(device.config("acct:synced_at"));
  // The size is checked before the first write. A refusal halfway would leave pages on the node
  // that no root refers to.
  for (const auto& [node_name, request] : requests) EXPECT_NE(request.method, NodeMethod::Put);
}

}  // namespace
}  // namespace corvetail::app::pchat
