// Two nodes over loopback, built as the node builds its history exchange: a reader who never
// wrote in the writer's group asks it for pages. Holding the key (an invitation gave it), its
// requests carry the proof and the writer serves it as a member, past a stranger's 12 pages a
// minute, and records it as one; a peer that knows only the group's id asks as anybody does.
#include <gtest/gtest.h>

#include "app/swarm_task/history/history_saver.hpp"
#include "app/swarm_task/history/history_setup.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/groups.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app::swarm_task {
namespace {

using examples::SwarmNode;

constexpr std::int64_t kEpoch = 1'600'000'000;

struct Node {
  SwarmNode node;
  SwarmTaskContext context;
  std::unique_ptr<HistoryExchange> exchange;
  p2p::BoxFuture<void> saver;  // hands the pages to those who asked for them
  p2p::CountingWaker waker;

  void attach(const std::shared_ptr<p2p::ManualTimerSource>& clock) {
    context.store = node.participant.store;
    context.own_peer_id = node.participant.peer_id_bytes;
    context.group_people = GroupPeopleBook::over(context.store, context.spawn, *node.id,
                                                 [] { return kEpoch + 100; }, clock);
    context.group_people->load_all(clock->now());
    exchange = node_history_exchange(
        context, *node.id, clock, [this](const p2p::PeerId& peer) { return node.swarm->is_connected(peer); },
        std::make_shared<NodeHistoryHost>(NodeHistoryHostParts{}), [](const p2p::PeerId&) { return false; },
        ComparisonPorts{}, [] {});
    auto saving = node_history_saver(
        context, clock, [this](SavedPage page) { exchange->take_saved(std::move(page)); },
        [](p2p::BoxFuture<void>) {}, [](const p2p::PeerId&) { return false; });
    saver = std::move(*install_history_saver(exchange->setup().saves, std::move(saving)));
  }

  void pump() {
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      if (auto* history = std::get_if<core::NodeBehaviourEvent::HistorySync>(&event.value)) {
        exchange->handle_event(history->event);
      }
    }
    auto cx = waker.context();
    (void)saver->poll(cx);
  }
};

class ReaderMemberNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* n : {&writer, &reader}) {
      auto started = n->node.start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
      core::Group group;
      group.id = "g";
      group.creator_peer_id = writer.node.participant.peer_id_bytes;
      ASSERT_TRUE(core::upsert_group(*n->node.participant.store, group));
    }
    for (int i = 0; i < 60; ++i) {
      core::ChatMessage row;
      row.group_id = "g";
      row.id = "m" + std::to_string(i);
      row.sender_peer_id = writer.node.participant.peer_id_bytes;
      row.timestamp = kEpoch + i;
      row.text = "texto " + std::to_string(i);
      ASSERT_TRUE(core::insert_message(*writer.node.participant.store, row));
    }
  }

  void start() {
    for (auto* n : {&writer, &reader}) n->attach(clock);
    auto linked = examples::connect(io, reader.node, writer.node);
    ASSERT_TRUE(linked) << linked.error().message;
  }

  // The reader asks the writer for the first page of `group` `times` times, one after the other,
  // within one minute; how many were answered, and the rows of the last answer.
  int answered_of(int times, const std::string& group = "g", std::size_t* rows = nullptr) {
    int answered = 0;
    for (int i = 0; i < times; ++i) {
      auto [reply, answer] = p2p::oneshot<HistoryAnswer>();
      reader.exchange->request_history(
          command::RequestHistory{command::HistoryToReply{std::move(reply)}, group, *writer.node.id, 0},
          reader.node.swarm->behaviour().history_sync());
      p2p::CountingWaker waker;
      auto cx = waker.context();
      std::optional<std::optional<HistoryAnswer>> got;
      const bool ended = examples::drive_until(io, {&writer.node, &reader.node}, [&] {
        writer.pump();
        reader.pump();
        auto polled = answer.poll(cx);
        if (!polled.is_pending()) got = polled.take();
        return got.has_value();
      });
      EXPECT_TRUE(ended) << "request " << i << " never ended";
      if (got && *got) ++answered;
      if (rows && got && *got) *rows = core::unpack_messages((**got).messages).size();
    }
    return answered;
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x5d);
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  Node writer, reader;
};

TEST_F(ReaderMemberNodes, AReaderHoldingTheKeyIsServedAndRecordedAsAMember) {
  ASSERT_TRUE(examples::share_group_key(writer.node.participant, reader.node.participant, "g"));
  start();
  EXPECT_EQ(answered_of(13), 13) << "a member's pages, past a stranger's 12 a minute";
  EXPECT_TRUE(writer.context.group_people->is_member("g", *reader.node.id, clock->now()));
  EXPECT_EQ(core::group_key_provers(*writer.node.participant.store, "g").value(),
            std::vector<std::string>{reader.node.id->to_base58()});
}

TEST_F(ReaderMemberNodes, APeerThatKnowsOnlyTheGroupsIdAsksAsAnybody) {
  ASSERT_TRUE(core::mint_group_key(*writer.node.participant.store, "g", core::OutgoingSealHooks{}));
  start();
  EXPECT_EQ(answered_of(13), 12) << "the thirteenth inside the minute is refused for its rate";
  EXPECT_FALSE(writer.context.group_people->is_member("g", *reader.node.id, clock->now()));
  EXPECT_TRUE(core::group_key_provers(*writer.node.participant.store, "g").value().empty());
}

// A newcomer's first page often comes from a member who only reads and has asked it nothing yet.
// The answer to a request that shows the asker's proof carries the responder's, which the
// newcomer checks before it saves the page: the member who reads counts there from its first
// answer, and what it passes on of a row the newcomer lacks waits for the row, the withdrawal of
// a writer the newcomer never met among it. (Before, the page came from nobody the newcomer
// counted and the withdrawal was not kept.)
TEST_F(ReaderMemberNodes, ANewcomerCountsAMemberWhoReadsByItsAnswersProofAndKeepsWhatItPasses) {
  ASSERT_TRUE(examples::share_group_key(writer.node.participant, reader.node.participant, "g"));
  core::Group group;
  group.id = "g";
  ASSERT_TRUE(core::upsert_group(*reader.node.participant.store, group)) << "a creator the newcomer was not told";
  const auto ana = p2p::Keypair::generate_ed25519();
  core::ChatMessage row;
  row.group_id = "g";
  row.id = "retirado";
  row.sender_peer_id = p2p::PeerId::from_public_key(ana.public_key()).to_bytes();
  row.timestamp = kEpoch + 70;
  row.text = "lo retiro";
  ASSERT_TRUE(core::insert_message(*writer.node.participant.store, row));
  core::DeleteMediaSignal withdrawal{row.id, "g", "", row.sender_peer_id, kEpoch + 80, {}};
  core::sign_delete_media(withdrawal, ana);
  ASSERT_TRUE(core::record_message_deletions(*writer.node.participant.store, std::span(&withdrawal, 1)));
  start();

  // The page after now a member met is asked for: no rows, the withdrawals of the while before.
  auto [reply, answer] = p2p::oneshot<HistoryAnswer>();
  reader.exchange->request_history(
      command::RequestHistory{command::HistoryToReply{std::move(reply)}, "g", *writer.node.id, kEpoch + 1000},
      reader.node.swarm->behaviour().history_sync());
  p2p::CountingWaker waker;
  auto cx = waker.context();
  std::optional<std::optional<HistoryAnswer>> got;
  ASSERT_TRUE(examples::drive_until(io, {&writer.node, &reader.node}, [&] {
    writer.pump();
    reader.pump();
    auto polled = answer.poll(cx);
    if (!polled.is_pending()) got = polled.take();
    return got.has_value();
  }));
  ASSERT_TRUE(got && *got) << "answered and saved";
  EXPECT_FALSE((**got).member_proof.empty()) << "the responder's proof";
  EXPECT_TRUE(reader.context.group_people->is_member("g", *writer.node.id, clock->now()));
  EXPECT_EQ(core::list_deletions_of(*reader.node.participant.store, "g", "retirado").value(),
            std::vector<core::DeleteMediaSignal>{withdrawal})
      << "kept for the row, which a member who missed the withdrawal may serve later";
}

// A private chat's partner may lose texts the other side's program took as sent (killed before it
// stored them). Its requests carry the proof made with the chat's key, and the other side serves
// it the chat's sealed rows as they travelled; a peer that knows only the chat's id gets what an
// id nobody holds gets.
TEST_F(ReaderMemberNodes, AChatPartnerHoldingItsKeyIsServedTheChatAndAStrangerNothing) {
  const std::string chat_id = "0123456789abcdef0123456789abcdef";
  const std::string key_hex(64, 'c');
  core::DirectChatRow chat;
  chat.chat_id = chat_id;
  chat.peer = reader.node.participant.peer_id_bytes;
  chat.my_pseudo = Bytes(38, 0x51);
  chat.state = 2;
  ASSERT_TRUE(core::insert_direct_chat(*writer.node.participant.store, chat));
  for (auto* n : {&writer, &reader}) {
    core::Group chat_group;
    chat_group.id = chat_id;
    ASSERT_TRUE(core::upsert_group(*n->node.participant.store, chat_group));
  }
  ASSERT_TRUE(core::upsert_group_key(*writer.node.participant.store, chat_id, key_hex, 1));
  for (int i = 0; i < 30; ++i) {
    core::ChatMessage row;
    row.group_id = chat_id;
    row.id = "c" + std::to_string(i);
    row.sender_peer_id = chat.my_pseudo;
    row.timestamp = kEpoch + i;
    row.enc_body = Bytes(64, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(core::insert_message(*writer.node.participant.store, row));
  }
  for (const bool holds_key : {false, true}) {
    SCOPED_TRACE(holds_key ? "partner" : "stranger");
    if (holds_key) {
      ASSERT_TRUE(core::upsert_group_key(*reader.node.participant.store, chat_id, key_hex, 1));
    }
    if (!reader.exchange) start();
    reader.context.group_people->load(chat_id, clock->now());
    std::size_t rows = 0;
    EXPECT_EQ(answered_of(1, chat_id, &rows), 1);
    EXPECT_EQ(rows, holds_key ? 30u : 0u);
    clock->advance(std::chrono::seconds(31));  // past the book's keep: the key is read again
  }
}

}  // namespace
}  // namespace corvetail::app::swarm_task
