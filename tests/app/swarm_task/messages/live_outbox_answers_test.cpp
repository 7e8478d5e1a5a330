// A send counts as out once the program of someone who counts says its store holds it: what
// gossip took stays, row and copy, until such an answer (the held protocol's), goes again to one
// who lacks it, and settles the old way only where no answer can come (what is no message, a
// member whose program does not answer). Against a fake gossip and a real store, on a clock
// driven by hand.
#include <gtest/gtest.h>

#include "app/swarm_task/messages/live_outbox.hpp"
#include "core/identity/topics.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_given_up_rows.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::FakeGossip;

constexpr std::int64_t kWrittenAt = 1'700'000'000;

/// A chat message's envelope, as the sender publishes it.
Bytes message(const std::string& id) {
  core::ChatMessage row;
  row.id = id;
  row.group_id = "g";
  row.text = id;
  return core::encode_gossip_envelope({core::envelope_type::chat_message, core::encode_chat_message(row), {}, kWrittenAt});
}

/// A like's envelope: no store keeps it under the send's id.
Bytes like() {
  return core::encode_gossip_envelope({core::envelope_type::content_like, Bytes{1, 2, 3}, {}, kWrittenAt});
}

class LiveOutboxAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    core::Group row;
    row.id = "g";
    row.name = "g";
    ASSERT_TRUE(core::upsert_group(*store, row));
    outbox.attach_store(store, [](std::function<void()> job) { job(); });
    outbox.count_members_with(
        [this](const std::string&, LiveAudience, const p2p::PeerId& peer) { return members.contains(peer); });
    outbox.hear_answers_from([this](const p2p::PeerId& peer) { return answering.contains(peer); });
    members = {ana, bob};
    answering = {ana};
  }
  /// Stored, then published as the network task does.
  LiveOutcome send(const std::string& id, Bytes data) {
    EXPECT_TRUE(core::enqueue_live_outbox(*store, id, "g", data, kWrittenAt));
    return outbox.publish(gossip, topic, LiveAudience::Group, id, std::move(data), kWrittenAt);
  }
  std::vector<std::string> rows() {
    std::vector<std::string> ids;
    const auto stored = core::list_live_outbox(*store);
    for (const auto& row : stored.value()) ids.push_back(row.msg_id);
    return ids;
  }
  /// The stored marks of sends given up, oldest first.
  std::vector<std::pair<std::string, core::GivenUpWord>> marks() {
    std::vector<std::pair<std::string, core::GivenUpWord>> out;
    const auto stored = core::list_live_given_up(*store);
    for (const auto& mark : stored.value()) out.emplace_back(mark.msg_id, mark.word);
    return out;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  p2p::Instant now{};
  LiveOutbox outbox{LiveOutboxLimits{}, [this] { return now; }};
  FakeGossip gossip;
  const std::string topic = core::group_topic("g");
  const p2p::PeerId ana = p2p::PeerId::random(), bob = p2p::PeerId::random(), stranger = p2p::PeerId::random();
  std::set<p2p::PeerId> members, answering;
};

TEST_F(LiveOutboxAnswers, AMessageGossipTookIsOutOnlyOnceAMembersProgramSaysItHoldsIt) {
  gossip.members[topic] = {ana, stranger};
  ASSERT_EQ(send("m1", message("m1")), LiveOutcome::Published);
  ASSERT_EQ(send("like:1", like()), LiveOutcome::Published);
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_EQ(rows(), std::vector<std::string>{"m1"}) << "the like settles as before; the message waits";
  EXPECT_EQ(outbox.ask_topics(now), (std::vector<LiveAskTopic>{{topic, LiveAudience::Group, false}}));
  EXPECT_EQ(outbox.unanswered(topic, now, 1000), std::vector<std::string>{"m1"});

  EXPECT_EQ(outbox.answered(gossip, topic, stranger, {"m1"}, {}, now, true), LiveAnswered{}) << "a stranger counts for nothing";
  EXPECT_EQ(rows(), std::vector<std::string>{"m1"});
  EXPECT_EQ(outbox.answered(gossip, topic, ana, {"m1", "otro"}, {}, now, true), (LiveAnswered{1, 0}));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(outbox.settling(), 0u);
  EXPECT_TRUE(outbox.ask_topics(now).empty());
}

// An older program answers nothing: being taken by gossip is all there is for it, and the row
// settles at its time, as it always did; a member whose program answers does not change that.
TEST_F(LiveOutboxAnswers, AMemberWhoseProgramDoesNotAnswerKeepsTheOldRule) {
  gossip.members[topic] = {ana, bob};
  ASSERT_EQ(send("m1", message("m1")), LiveOutcome::Published);
  EXPECT_EQ(outbox.unanswered(topic, now, 1000), std::vector<std::string>{"m1"}) << "ana may still confirm it early";
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_TRUE(rows().empty());

  // Copies waiting for an answer settle from the moment such a member comes back and is sent them.
  gossip.members[topic] = {ana};
  ASSERT_EQ(send("m2", message("m2")), LiveOutcome::Published);
  gossip.members[topic] = {ana, bob};
  EXPECT_EQ(outbox.resend_settling(gossip, topic, bob), 1u);
  now += kLiveSettleTime;
  outbox.settle();
  EXPECT_TRUE(rows().empty());
}

// What the answer says is lacking goes again to that member alone, once it had time to arrive,
// and once in the settle window; what it holds is out.
TEST_F(LiveOutboxAnswers, WhatAnAnswerLacksGoesAgainToThatMemberOnceItHadTimeToArrive) {
  gossip.members[topic] = {ana};
  ASSERT_EQ(send("m1", message("m1")), LiveOutcome::Published);
  now += 3s;
  ASSERT_EQ(send("m2", message("m2")), LiveOutcome::Published);
  ASSERT_EQ(send("m3", message("m3")), LiveOutcome::Published);
  EXPECT_EQ(outbox.answered(gossip, topic, ana, {"m3"}, {"m1", "m2"}, now - 1s, true), (LiveAnswered{1, 1}))
      << "m2 was taken a moment ago";
  EXPECT_EQ(gossip.again_to, std::vector<p2p::PeerId>{ana});
  const Bytes first = message("m1");
  EXPECT_EQ(gossip.published_again,
            (std::vector<std::pair<std::string, std::string>>{{topic, std::string(first.begin(), first.end())}}));
  now += 3s;
  EXPECT_EQ(outbox.answered(gossip, topic, ana, {}, {"m1", "m2"}, now - 1s, true), (LiveAnswered{0, 1})) << "m1 went already";
  EXPECT_EQ(rows(), (std::vector<std::string>{"m1", "m2"}));
  now += kLiveSettleTime;
  EXPECT_EQ(outbox.answered(gossip, topic, ana, {}, {"m1", "m2"}, now, true), (LiveAnswered{0, 2})) << "a new window";
  EXPECT_EQ(rows(), (std::vector<std::string>{"m1", "m2"})) << "not given up after two rounds";
}

// A member whose program is up and answers, and whose store never keeps a message (a disk that
// cannot write, a message it refuses for good), is answered "lacking" every second for two
// minutes: the copy goes to it again once a round, is asked about only as its rounds want, and
// after its last round the send is given up, its row replaced by its mark: not kept.
TEST_F(LiveOutboxAnswers, ASendAMemberLacksRoundAfterRoundIsGivenUpAndMarkedNotKept) {
  gossip.members[topic] = {ana};
  ASSERT_EQ(send("m1", message("m1")), LiveOutcome::Published);
  const p2p::Instant taken = now;
  std::size_t due = 0;
  std::optional<p2p::Duration> given_up_after;
  for (int answer = 1; answer <= 120 && !given_up_after; ++answer) {
    now += 1s;
    if (now - taken >= kLiveOverdue && outbox.awaited(topic) != LiveAwaited{1, 1}) {
      ADD_FAILURE() << "the line shows " << outbox.awaited(topic).sends << " at answer " << answer;
    }
    if (!outbox.unanswered(topic, now - 1s, 1000).empty()) ++due;
    if (outbox.answered(gossip, topic, ana, {}, {"m1"}, now - 5s, true).given_up == 1) given_up_after = now - taken;
  }
  ASSERT_TRUE(given_up_after) << "still waiting after 120 answers";
  EXPECT_LE(*given_up_after, 100s);
  EXPECT_EQ(gossip.published_again.size(), kLiveLackingRounds) << "once a round";
  EXPECT_LE(due, 12u) << "asked about as its rounds want, not every second";
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(outbox.settling(), 0u);
  EXPECT_EQ(outbox.awaited(topic), LiveAwaited{});
  EXPECT_EQ(outbox.given_up(topic), (std::vector<LiveMark>{{"m1", core::GivenUpWord::NotKept}}));
  EXPECT_EQ(outbox.given_up(topic), (std::vector<LiveMark>{{"m1", core::GivenUpWord::NotKept}})) << "kept, not told once";
  EXPECT_EQ(marks(), (std::vector<std::pair<std::string, core::GivenUpWord>>{{"m1", core::GivenUpWord::NotKept}}));
}

// "Lacking" is the word of a program that holds the conversation only: a device of the other
// person's that has not got the chat yet, or a program that does not answer this node, answers
// "lacking" for everything, which says nothing of the sends. Its answers open no rounds and give
// nothing up, however long they come; what it holds still counts. A member who lies, holding the
// key, gets its sends given up on its word, as not kept; once a program that counts is seen to
// hold them (another member back, this one's next answer), their marks go.
TEST_F(LiveOutboxAnswers, OnlyAProgramThatHoldsTheConversationSaysASendIsLacking) {
  gossip.members[topic] = {ana, bob};
  answering = {ana, bob};
  ASSERT_EQ(send("m1", message("m1")), LiveOutcome::Published);
  ASSERT_EQ(send("m2", message("m2")), LiveOutcome::Published);
  const p2p::Instant taken = now;
  for (int second = 1; second <= 150; ++second) {
    now = taken + std::chrono::seconds(second);
    const auto done = outbox.answered(gossip, topic, bob, {}, {"m1", "m2"}, now - 5s, false);
    ASSERT_EQ(done, LiveAnswered{}) << "at " << second << " s";
  }
  EXPECT_TRUE(gossip.published_again.empty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(outbox.given_up(topic).empty());
  EXPECT_EQ(outbox.answered(gossip, topic, bob, {"m1"}, {"m2"}, now - 5s, false).confirmed, 1u) << "held counts";

  // Ana holds the key and lies: "lacking", round after round.
  std::size_t given_up = 0;
  for (int second = 1; second <= 150 && given_up == 0; ++second) {
    now += 1s;
    given_up = outbox.answered(gossip, topic, ana, {}, {"m2"}, now - 5s, true).given_up;
  }
  ASSERT_EQ(given_up, 1u);
  EXPECT_EQ(outbox.given_up(topic), (std::vector<LiveMark>{{"m2", core::GivenUpWord::NotKept}}));
  // Bob's program has the conversation now, m2 with it, and is back: asked again, it says so,
  // and the mark goes.
  outbox.look_again(topic, bob);
  EXPECT_EQ(outbox.unanswered(topic, now, 1000), std::vector<std::string>{"m2"});
  EXPECT_EQ(outbox.answered(gossip, topic, bob, {"m2"}, {}, now, true).found, 1u);
  EXPECT_TRUE(outbox.given_up(topic).empty());
  EXPECT_TRUE(marks().empty());
  EXPECT_TRUE(rows().empty());
}

// What the writer's line says and what the topic's bound counts are one number: every send not
// confirmed by a member's program there (what gossip took and nobody confirmed, what waits for
// someone, what is on its way); the line speaks once one of them is seen to wait, and falls as
// the confirmations come. A chat stuck at its bound refuses its own sends only.
TEST_F(LiveOutboxAnswers, TheLineAndTheChatsBoundCountTheSendsNoMembersProgramConfirmed) {
  const std::string chat_id = "c";
  const std::string chat = core::group_topic(chat_id);
  LiveOutbox bounded(LiveOutboxLimits{.chat_topic_sends = 3, .settling_rows = 6}, [this] { return now; });
  bounded.attach_store(store, [](std::function<void()> job) { job(); });
  bounded.count_members_with([this](const std::string&, LiveAudience, const p2p::PeerId& peer) { return peer == ana; });
  bounded.hear_answers_from([this](const p2p::PeerId& peer) { return peer == ana; });
  const auto write = [&](const std::string& id) {
    EXPECT_EQ(bounded.reserve(chat_id, LiveAudience::PrivateChat, id), std::nullopt) << id;
    return bounded.publish(gossip, chat, LiveAudience::PrivateChat, id, message(id), kWrittenAt);
  };
  // The other person's program is killed with its connection still open here: gossip takes both.
  gossip.members[chat] = {ana};
  ASSERT_EQ(write("m1"), LiveOutcome::Published);
  ASSERT_EQ(write("m2"), LiveOutcome::Published);
  EXPECT_EQ(bounded.awaited(chat), LiveAwaited{}) << "a moment after the sending, a member confirms it";
  now += kLiveOverdue;
  EXPECT_EQ(bounded.awaited(chat), (LiveAwaited{2, 2})) << "unconfirmed past the moment, both taken";
  // The connection ends: the next waits for her.
  gossip.members[chat] = {};
  ASSERT_EQ(write("m3"), LiveOutcome::Waiting);
  EXPECT_EQ(bounded.awaited(chat), (LiveAwaited{3, 2})) << "one never left";
  EXPECT_EQ(bounded.reserve(chat_id, LiveAudience::PrivateChat, "m4"),
            "No se envía: 3 mensajes de este chat esperan ya a que se conecte la otra persona. Cuando salgan podrás "
            "enviar más.");
  EXPECT_EQ(bounded.reserve("g", LiveAudience::Group, "g1"), std::nullopt) << "other conversations still send";
  bounded.release("g1");
  // She is back: what waited goes, and her answers confirm it all.
  gossip.members[chat] = {ana};
  bounded.flush(gossip, chat);
  EXPECT_EQ(bounded.awaited(chat), (LiveAwaited{3, 3}));
  EXPECT_EQ(bounded.answered(gossip, chat, ana, {"m1"}, {}, now, true).confirmed, 1u);
  EXPECT_EQ(bounded.awaited(chat), (LiveAwaited{2, 2})) << "it falls as confirmations come";
  EXPECT_EQ(bounded.answered(gossip, chat, ana, {"m2", "m3"}, {}, now, true).confirmed, 2u);
  EXPECT_EQ(bounded.awaited(chat), LiveAwaited{});
  EXPECT_EQ(bounded.reserve(chat_id, LiveAudience::PrivateChat, "m4"), std::nullopt);
}

// Nothing acknowledged is dropped to make room: what gossip took and nobody confirmed bounds new
// sends instead, by count and by bytes, and a place reserved counts until its send arrives.
TEST_F(LiveOutboxAnswers, AFullTableOfUnconfirmedSendsRefusesNewOnesAndDropsNone) {
  struct Case {
    const char* what;
    LiveOutboxLimits limits;
  };
  for (const auto& c : {Case{"rows", {.settling_rows = 2}}, Case{"bytes", {.settling_bytes = 2 * message("m0").size()}}}) {
    corvetail::testing::TempFolder case_folder;
    store = core::open_store(case_folder.path() / "db").value();
    core::Group row;
    row.id = "g";
    ASSERT_TRUE(core::upsert_group(*store, row));
    LiveOutbox bounded(c.limits, [this] { return now; });
    bounded.attach_store(store, [](std::function<void()> job) { job(); });
    bounded.hear_answers_from([](const p2p::PeerId&) { return true; });
    gossip.listeners = {topic};
    for (const auto* id : {"m0", "m1"}) {
      ASSERT_EQ(bounded.reserve("g", LiveAudience::Group, id), std::nullopt) << c.what;
      ASSERT_TRUE(core::enqueue_live_outbox(*store, id, "g", message(id), kWrittenAt));
      ASSERT_EQ(bounded.publish(gossip, topic, LiveAudience::Group, id, message(id), kWrittenAt), LiveOutcome::Published);
    }
    const auto refused = bounded.reserve("g", LiveAudience::Group, "m2");
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(*refused,
              "No se envía: 2 mensajes enviados esperan aún a que los reciba alguien de sus grupos o chats. Cuando "
              "lleguen podrás enviar más.");
    now += 10 * kLiveSettleTime;
    bounded.settle();
    EXPECT_EQ(bounded.settling(), 2u) << c.what;
    EXPECT_EQ(rows(), (std::vector<std::string>{"m0", "m1"})) << c.what;
    EXPECT_EQ(bounded.answered(gossip, topic, gossip.listener, {"m0"}, {}, now, true).confirmed, 1u);
    EXPECT_EQ(bounded.reserve("g", LiveAudience::Group, "m2"), std::nullopt) << c.what;
  }
}

// A writer restarted before anyone confirmed: the rows are still there and the sends go again.
TEST_F(LiveOutboxAnswers, UnconfirmedSendsOutliveARestartOfTheWriter) {
  gossip.members[topic] = {ana};
  ASSERT_EQ(send("m1", message("m1")), LiveOutcome::Published);
  now += 10 * kLiveSettleTime;
  outbox.settle();
  LiveOutbox restarted;
  EXPECT_EQ(restarted.restore(store, [](std::function<void()> job) { job(); }, kWrittenAt + 1), 1u);
  gossip.published.clear();
  restarted.flush(gossip);
  EXPECT_EQ(gossip.published.size(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
