// A member met again is asked for the withdrawals it holds of each group the two share: once a
// while, never a stranger, never for a private chat, on a page that brings no rows, and from what
// the people book holds in memory, so that fresh peer ids by the thousand read no store on the
// network task and push no member's pair out.
#include "app/swarm_task/members/withdrawal_asks.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "app/swarm_task/history/history_setup.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/store/thread_statements.hpp"

namespace corvetail::app::swarm_task {
namespace {

/// The groups each queued history request for `peer` names, with the second it is asked after.
std::vector<std::pair<std::string, std::uint64_t>> asked_of(SwarmCommandReceiver& queued, const p2p::PeerId& peer) {
  std::vector<std::pair<std::string, std::uint64_t>> asked;
  while (auto command = queued.try_recv()) {
    auto* request = std::get_if<command::RequestHistory>(&command->value);
    if (!request || request->peer != peer) continue;
    EXPECT_TRUE(std::holds_alternative<command::HistoryToReply>(request->route)) << "saved as a command's page";
    asked.emplace_back(request->group_id, request->since);
  }
  return asked;
}

class WithdrawalAsksTest : public testing::SwarmTaskTest {
 protected:
  /// The people book over the node's store as it stands now, read in place.
  void read_book() {
    context.group_people = GroupPeopleBook::over(context.store, {}, std::nullopt, context.now_seconds, timers);
    context.group_people->load_all(timers->now());
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
};

TEST_F(WithdrawalAsksTest, AMemberMetIsAskedForTheWithdrawalsOfEachSharedGroupOnceAWhile) {
  core::Group club;
  club.id = testing::kGroup;
  club.name = "Club";
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  const auto first = author_message("hola");
  share_key();
  deliver(first.envelope);  // the node opened a row of the author's: the author is a member
  read_book();
  const auto stranger = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());

  context.withdrawal_asks->ask_member(context, stranger);
  EXPECT_TRUE(asked_of(commands_rx, stranger).empty());
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(commands_rx, author_peer),
            (std::vector<std::pair<std::string, std::uint64_t>>{{testing::kGroup, now}}))
      << "after now: no rows, the withdrawals of the while before";
  now += WithdrawalAsks::kGap - 1;
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_TRUE(asked_of(commands_rx, author_peer).empty()) << "met again a moment later";
  now += 1;
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(commands_rx, author_peer).size(), 1u);
}

// The node read its book, then a page from another member brings the first row of a writer it
// had never seen: met a moment later, that writer is asked all the same, the page's saver having
// had the book read the group again.
TEST_F(WithdrawalAsksTest, AWriterWhoseRowsAPageJustBroughtIsAskedWhenMet) {
  core::Group club;
  club.id = testing::kGroup;
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  const auto first = author_message("hola");
  share_key();
  read_book();
  const auto saver = node_history_saver(context, timers, [](SavedPage) {}, [](p2p::BoxFuture<void>) {},
                                        [](const p2p::PeerId&) { return false; });
  PageReply page{{PageOrigin::Kind::Unowned, testing::kGroup, 0, std::nullopt, std::nullopt, std::nullopt},
                 {},
                 timers->now(),
                 p2p::PeerId::random()};
  core::append_frame(page.response.messages, core::encode_chat_message(first.sealed));
  page.response.keyed = true;
  save_history_reply(saver, HistoryReply{std::move(page)});
  ASSERT_EQ(rows("SELECT COUNT(*) FROM messages"), 1) << "the page's row is stored";

  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(commands_rx, author_peer).size(), 1u);
}

// A member's program connects while this node's book still reads the store, as right after its
// start: the book can say nothing of it yet, and once its reading lands the member is asked all
// the same, the stranger who identified beside it not.
TEST_F(WithdrawalAsksTest, APeerIdentifiedBeforeTheBookLandsIsAskedOnceItDoes) {
  core::Group club;
  club.id = testing::kGroup;
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  const auto first = author_message("hola");
  share_key();
  deliver(first.envelope);
  std::deque<std::function<void()>> pool;
  context.group_people = GroupPeopleBook::over(
      context.store, [&pool](std::function<void()> job) { pool.push_back(std::move(job)); }, std::nullopt,
      context.now_seconds, timers);
  // As the network task wires it.
  context.group_people->on_loaded([this] { context.withdrawal_asks->book_loaded(context); });
  context.group_people->load_all(timers->now());
  const auto stranger = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());
  context.withdrawal_asks->ask_member(context, author_peer);
  context.withdrawal_asks->ask_member(context, stranger);
  EXPECT_TRUE(asked_of(commands_rx, author_peer).empty()) << "nothing to say of it yet";
  while (!pool.empty()) {
    pool.front()();
    pool.pop_front();
  }
  std::vector<p2p::PeerId> asked;
  for (auto& command : queued_commands()) {
    if (const auto* request = std::get_if<command::RequestHistory>(&command.value)) {
      EXPECT_EQ(request->group_id, testing::kGroup);
      EXPECT_EQ(request->since, static_cast<std::uint64_t>(now));
      asked.push_back(request->peer);
    }
  }
  EXPECT_EQ(asked, std::vector<p2p::PeerId>{author_peer});
}

// 50 groups held and a private chat with the member, then 1,000 fresh peer ids identify one
// after another, as a stranger making up ids connects: the calling thread (the network task)
// runs not one statement on the store, and the member's pairs asked before are all still there.
TEST(WithdrawalAsksAtScale, FreshPeerIdsReadNoStoreOnTheCallingThreadAndPushNoMemberOut) {
  constexpr int kGroups = 50;
  constexpr int kFreshIds = 1000;
  corvetail::testing::TempFolder folder;
  auto store = testing::open_test_store(folder, core::testing::peer_id_of(core::testing::keypair_from_seed(2)));
  const auto member = p2p::PeerId::random();
  std::vector<std::string> groups;
  for (int i = 0; i < kGroups; ++i) {
    core::Group group;
    group.id = "grupo-" + std::to_string(i);
    ASSERT_TRUE(core::upsert_group(*store, group));
    ASSERT_TRUE(core::record_group_members(*store, group.id, {{member.to_base58(), true}}, testing::kStart));
    groups.push_back(group.id);
  }
  core::DirectChatRow chat;
  chat.chat_id = std::string(32, 'c');
  chat.peer = member.to_bytes();
  core::Group chat_group;
  chat_group.id = chat.chat_id;
  ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  ASSERT_TRUE(core::upsert_group(*store, chat_group));
  ASSERT_TRUE(core::record_group_members(*store, chat.chat_id, {{member.to_base58(), true}}, testing::kStart));

  std::deque<std::function<void()>> pool;
  const auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto [commands, queued] = p2p::channel<SwarmCommand>(4 * kGroups);
  std::int64_t now = testing::kStart;
  SwarmTaskContext context;
  context.store = store;
  context.commands = commands;
  context.now_seconds = [&now] { return now; };
  context.group_people = GroupPeopleBook::over(
      store, [&pool](std::function<void()> job) { pool.push_back(std::move(job)); }, std::nullopt,
      context.now_seconds, timers);
  context.group_people->load_all(timers->now());
  while (!pool.empty()) {
    pool.front()();
    pool.pop_front();
  }

  context.withdrawal_asks->ask_member(context, member);
  auto asked = asked_of(queued, member);
  std::sort(asked.begin(), asked.end());
  std::vector<std::pair<std::string, std::uint64_t>> every_group;
  for (const auto& id : groups) every_group.emplace_back(id, now);
  std::sort(every_group.begin(), every_group.end());
  EXPECT_EQ(asked, every_group) << "each group once, the private chat never";

  now += 1;
  std::size_t statements = 0;
  {
    core::testing::ThreadStatements counted(*store);
    for (int i = 0; i < kFreshIds; ++i) context.withdrawal_asks->ask_member(context, p2p::PeerId::random());
    statements = counted.count();
  }
  EXPECT_EQ(statements, 0u) << "statements run on the calling thread for " << kFreshIds << " fresh peer ids";
  EXPECT_TRUE(asked_of(queued, member).empty());

  now += 1;
  context.withdrawal_asks->ask_member(context, member);
  EXPECT_TRUE(asked_of(queued, member).empty()) << "the member's pairs, asked a moment ago, are still kept";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
