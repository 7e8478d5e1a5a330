// A member met again is asked for what it holds of each group the two share, the rows this node
// missed and the withdrawals: once a while, never a stranger, never for a private chat, from
// where the group's history ends here (a group without history, on a page that brings no rows),
// and from what the people book holds in memory, so that fresh peer ids by the thousand read no
// store on the network task and push no member's pair out.
#include "app/swarm_task/members/withdrawal_asks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>

#include "app/swarm_task/history/history_setup.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/core/store/thread_statements.hpp"

namespace corvetail::app::swarm_task {
namespace {

/// One history request queued: its group, the second it is asked after, and whether its page
/// goes to the saver (rows stored, paged on, totals compared) or is saved as a command's page.
struct Asked {
  std::string group_id;
  std::uint64_t since = 0;
  bool to_saver = false;
  bool operator==(const Asked&) const = default;
  bool operator<(const Asked& other) const { return group_id < other.group_id; }
  friend std::ostream& operator<<(std::ostream& out, const Asked& asked) {
    return out << asked.group_id << " after " << asked.since << (asked.to_saver ? " for the saver" : " for a reply");
  }
};

std::vector<Asked> asked_of(SwarmCommandReceiver& queued, const p2p::PeerId& peer) {
  std::vector<Asked> asked;
  while (auto command = queued.try_recv()) {
    auto* request = std::get_if<command::RequestHistory>(&command->value);
    if (!request || request->peer != peer) continue;
    asked.push_back({request->group_id, request->since, std::holds_alternative<command::HistoryToSaver>(request->route)});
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

TEST_F(WithdrawalAsksTest, AMemberMetIsAskedForWhatItHoldsOfEachSharedGroupOnceAWhile) {
  core::Group club;
  club.id = testing::kGroup;
  club.name = "Club";
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  core::Group quiet;
  quiet.id = "sin-historial";
  ASSERT_TRUE(core::upsert_group(*context.store, quiet));
  ASSERT_TRUE(core::record_group_members(*context.store, quiet.id, {{author_peer.to_base58(), true}}, now));
  const auto first = author_message("hola");
  share_key();
  deliver(first.envelope);  // the node opened a row of the author's: the author is a member
  read_book();
  const auto stranger = p2p::PeerId::from_public_key(core::testing::keypair_from_seed(9).public_key());

  context.withdrawal_asks->ask_member(context, stranger);
  EXPECT_TRUE(asked_of(commands_rx, stranger).empty());
  const auto from_the_row = static_cast<std::uint64_t>(now - 1);
  context.withdrawal_asks->ask_member(context, author_peer);
  auto asked = asked_of(commands_rx, author_peer);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<Asked>{{testing::kGroup, from_the_row, true},
                                       {"sin-historial", static_cast<std::uint64_t>(now), false}}))
      << "from the second of the newest row held, for the saver; a group without history after now, for its "
         "withdrawals alone";
  now += WithdrawalAsks::kGap - 1;
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_TRUE(asked_of(commands_rx, author_peer).empty()) << "met again a moment later";
  now += 1;
  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(commands_rx, author_peer).size(), 2u);
}

// A program frozen for minutes (a closed lid, a machine under swap) takes, as it comes back, the
// text its page sent meanwhile, and may start again; the page, if any, is left on an address that
// no longer answers, so no group is open. What the others wrote during the pause is with the
// members it meets: each is asked from the last row held before the pause, not from the instant
// of that text, and the page goes to the saver, which stores its rows with no group opened.
TEST_F(WithdrawalAsksTest, AfterAPauseOrAStartAMemberMetIsAskedFromTheLastRowHeldBeforeIt) {
  core::Group club;
  club.id = testing::kGroup;
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  const auto before = author_message("antes de la pausa");
  share_key();
  deliver(before.envelope);
  const auto paused_at = now;
  now += 155;
  core::ChatMessage sent_as_it_came_back;
  sent_as_it_came_back.id = "escrito-en-la-pausa";
  sent_as_it_came_back.group_id = testing::kGroup;
  sent_as_it_came_back.sender_peer_id = node_peer;
  sent_as_it_came_back.timestamp = now;
  ASSERT_TRUE(core::insert_message(*context.store, sent_as_it_came_back));
  ASSERT_TRUE(core::enqueue_live_outbox(*context.store, sent_as_it_came_back.id, testing::kGroup, Bytes{1}, now));
  read_book();

  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(commands_rx, author_peer),
            (std::vector<Asked>{{testing::kGroup, static_cast<std::uint64_t>(paused_at - 1), true}}));
}

// The program wakes from a pause of 150 s and takes the text its page sent meanwhile, which goes
// out at once to a member whose connection survived: published, it is no longer a send not out
// yet. Met in the two minutes after the wake, a member is asked from the last row of the others
// held before the pause, not from that text's second; met later, from the newest row, as ever
// (by then the wake's catch-ups are long asked).
TEST_F(WithdrawalAsksTest, JustAfterAWakeAMemberIsAskedFromBeforeThePauseThoughTheOwnTextAtTheWakeWentOut) {
  struct Case {
    const char* what;
    std::int64_t asked_after_wake;  // s
    bool from_before_the_pause;
  };
  const std::vector<Case> cases = {
      {"met as the program wakes", 0, true},
      {"met 5 s after the wake", 5, true},
      {"met a moment before the while ends", core::WakeHorizon::kAfterWake - 1, true},
      {"met once the while is over", core::WakeHorizon::kAfterWake, false},
  };
  const auto paused_at = now;
  const auto woke_at = paused_at + 150;
  context.wake_horizon->note_pause(paused_at, woke_at);
  for (const auto& c : cases) {
    const std::string group = std::string("grupo ") + c.what;
    const auto row = [&](std::string id, Bytes sender, std::int64_t at) {
      core::ChatMessage message;
      message.id = std::move(id);
      message.group_id = group;
      message.sender_peer_id = std::move(sender);
      message.timestamp = at;
      ASSERT_TRUE(core::insert_message(*context.store, message));
    };
    row(group + " antes", author_peer.to_bytes(), paused_at - 40);
    row(group + " justo antes", author_peer.to_bytes(), paused_at - 1);
    row(group + " al volver", node_peer, woke_at);  // published at once: neither waiting nor given up
    now = woke_at + c.asked_after_wake;

    ask_what_was_missed(context, {group}, author_peer, now);
    const auto from = static_cast<std::uint64_t>(c.from_before_the_pause ? paused_at - 2 : woke_at - 1);
    EXPECT_EQ(asked_of(commands_rx, author_peer), (std::vector<Asked>{{group, from, true}})) << c.what;
  }
}

// A person writes in a group and quits before any member's program confirmed the text: the only
// row the node holds is that send, not out yet. Started again, the node meets the member, who
// wrote meanwhile: it is asked from the send's second, for the saver, not after now.
TEST_F(WithdrawalAsksTest, AGroupWhoseOnlyRowIsAnOwnSendNotOutYetIsAskedFromIt) {
  core::Group club;
  club.id = testing::kGroup;
  ASSERT_TRUE(core::upsert_group(*context.store, club));
  ASSERT_TRUE(core::record_group_members(*context.store, club.id, {{author_peer.to_base58(), true}}, now));
  core::ChatMessage written_before_the_quit;
  written_before_the_quit.id = "escrito-antes-de-salir";
  written_before_the_quit.group_id = testing::kGroup;
  written_before_the_quit.sender_peer_id = node_peer;
  written_before_the_quit.timestamp = now;
  ASSERT_TRUE(core::insert_message(*context.store, written_before_the_quit));
  ASSERT_TRUE(core::enqueue_live_outbox(*context.store, written_before_the_quit.id, testing::kGroup, Bytes{1}, now));
  const auto written_at = now;
  now += 300;
  read_book();

  context.withdrawal_asks->ask_member(context, author_peer);
  EXPECT_EQ(asked_of(commands_rx, author_peer),
            (std::vector<Asked>{{testing::kGroup, static_cast<std::uint64_t>(written_at - 1), true}}));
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
      EXPECT_EQ(request->since, static_cast<std::uint64_t>(now - 1)) << "from the second of the row it holds";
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
  std::vector<Asked> every_group;
  for (const auto& id : groups) every_group.push_back({id, static_cast<std::uint64_t>(now), false});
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
