// The network task's held asks over a real live outbox, a fake gossip and a recording sender, on
// a clock driven by hand: who is asked about which sends and when, what an answer does, and how
// a private chat's other person comes to count by its proof.
#include "app/swarm_task/held/held_asks.hpp"

#include <gtest/gtest.h>

#include "core/identity/topics.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/gossip_envelope.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/swarm_task/fake_gossip.hpp"

namespace corvetail::app::swarm_task {
namespace {

using namespace std::chrono_literals;
using testing::FakeGossip;
using Message = p2p::request_response::RequestResponseMessage<core::HeldRequest, core::HeldResponse>;

const Bytes kAnswerProof(32, 0x01);
const Bytes kAskerProof(32, 0x02);

Bytes sealed_text(const std::string& id) {
  core::ChatMessage row;
  row.id = id;
  row.text = id;
  return core::encode_gossip_envelope({core::envelope_type::chat_message, core::encode_chat_message(row), {}, 0});
}

core::HeldEvent held_answer(const p2p::PeerId& peer, std::uint64_t request, std::vector<bool> held, Bytes proof) {
  return core::HeldEvent{core::HeldEvent::Message{
      peer, Message{Message::Response{{request}, core::HeldResponse{std::move(held), std::move(proof)}}}}};
}

core::HeldEvent held_failure(const p2p::PeerId& peer, std::uint64_t request,
                             p2p::request_response::OutboundFailure::Kind kind =
                                 p2p::request_response::OutboundFailure::Kind::Timeout) {
  return core::HeldEvent{
      core::HeldEvent::OutboundFailure{peer, {request}, p2p::request_response::OutboundFailure{kind, {}}}};
}

class HeldAsksTest : public ::testing::Test {
 protected:
  struct Sent {
    p2p::PeerId peer;
    core::HeldRequest request;
    std::uint64_t id = 0;
  };

  void SetUp() override { asks = std::make_unique<HeldAsks>(parts()); }
  HeldAskParts parts() {
    outbox->count_members_with([this](const std::string&, LiveAudience, const p2p::PeerId& peer) {
      return counting.contains(peer);
    });
    outbox->hear_answers_from([this](const p2p::PeerId& peer) { return answering.contains(peer); });
    HeldAskParts parts;
    parts.outbox = outbox;
    parts.answers = [this](const p2p::PeerId& peer) { return answering.contains(peer); };
    parts.is_own_device = [this](const p2p::PeerId& peer) { return peer == own_device; };
    parts.proves = [this](const p2p::PeerId& peer, const std::string&, ByteView proof) {
      const bool good = Bytes(proof.begin(), proof.end()) == kAnswerProof && provable.contains(peer);
      if (good) counting.insert(peer);
      return good;
    };
    parts.own_proof = [](const std::string&) { return kAskerProof; };
    parts.send = [this](const p2p::PeerId& peer, core::HeldRequest request) {
      sent.push_back({peer, std::move(request), ++requests});
      return requests;
    };
    parts.connected = [this] { return connected; };
    return parts;
  }
  /// The asks sent since the last look, as (peer, ids).
  std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> asked() {
    std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> out;
    for (auto& one : sent) {
      EXPECT_EQ(one.request.member_proof, kAskerProof);
      out.emplace_back(one.peer, one.request.ids);
    }
    sent.clear();
    return out;
  }
  std::uint64_t last_request() const { return requests; }

  p2p::Instant now{};
  std::shared_ptr<LiveOutbox> outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [this] { return now; });
  FakeGossip gossip;
  std::unique_ptr<HeldAsks> asks;
  std::vector<Sent> sent;
  std::uint64_t requests = 0;
  const p2p::PeerId ana = p2p::PeerId::random(), bob = p2p::PeerId::random(), stranger = p2p::PeerId::random(),
                    own_device = p2p::PeerId::random();
  std::set<p2p::PeerId> counting, answering, provable;
  /// Connected, on any topic.
  std::vector<p2p::PeerId> connected;
  const std::string group = core::group_topic("g"), chat = core::group_topic("c");
};

// A member whose program answers is asked a moment after gossip took a message, one ask at a time;
// one whose program does not is never asked; what the answer holds is out.
TEST_F(HeldAsksTest, AMemberIsAskedOnceInFlightAMomentAfterThePublishAndItsAnswerConfirms) {
  counting = {ana, bob};
  answering = {ana};
  provable = {ana};
  gossip.members[group] = {ana, bob};
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m2", sealed_text("m2"), 0), LiveOutcome::Published);
  asks->tick(gossip, now);
  EXPECT_TRUE(asked().empty()) << "the receiver has had no time to store them";
  now += HeldAsks::kAskDelay;
  asks->tick(gossip, now);
  EXPECT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{ana, {"m1", "m2"}}}));
  asks->tick(gossip, now + 5s);
  EXPECT_TRUE(asked().empty()) << "one ask in flight per peer and topic";

  EXPECT_TRUE(asks->settle(gossip, held_answer(ana, last_request(), {true, false}, kAnswerProof), now));
  EXPECT_EQ(outbox->unanswered(group, now, 10), std::vector<std::string>{"m2"});
  asks->tick(gossip, now);
  EXPECT_TRUE(asked().empty());
  now += HeldAsks::kAskAgain;
  asks->tick(gossip, now);
  EXPECT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{ana, {"m2"}}}));
  EXPECT_TRUE(asks->settle(gossip, held_answer(ana, last_request(), {true}, kAnswerProof), now));
  EXPECT_EQ(outbox->settling(), 0u);
}

// 1,000 sends a member's store never keeps, at the topic's head, and a 1,001st it holds: the asks
// go first to what nobody answered yet, so the 1,001st is asked about and confirmed while the
// others wait for their rounds.
TEST_F(HeldAsksTest, AThousandStuckSendsAtTheHeadDoNotKeepTheNextFromBeingConfirmed) {
  counting = {ana};
  answering = {ana};
  provable = {ana};
  gossip.members[group] = {ana};
  const auto id = [](std::size_t n) { return "s" + std::to_string(10'000 + n); };
  for (std::size_t n = 0; n < core::kHeldIdsCap; ++n) {
    ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, id(n), sealed_text(id(n)), 0), LiveOutcome::Published);
  }
  const auto answer_all = [&](const std::set<std::string>& holds) {
    const auto ids = asked();
    ASSERT_EQ(ids.size(), 1u);
    std::vector<bool> held;
    for (const auto& one : ids.front().second) held.push_back(holds.contains(one));
    ASSERT_TRUE(asks->settle(gossip, held_answer(ana, last_request(), std::move(held), kAnswerProof), now));
  };
  now += HeldAsks::kResendAge;
  asks->tick(gossip, now);
  answer_all({});
  ASSERT_EQ(gossip.published_again.size(), core::kHeldIdsCap) << "each lacked copy went again";
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m", sealed_text("m"), 0), LiveOutcome::Published);
  // The asks of the next minute, each answered as ana's store holds: "m", and none of the others.
  for (int second = 0; second < 60 && outbox->settling() > core::kHeldIdsCap; ++second) {
    now += 1s;
    asks->tick(gossip, now);
    if (!sent.empty()) answer_all({"m"});
  }
  EXPECT_EQ(outbox->settling(), core::kHeldIdsCap) << "the 1,001st was never confirmed";
}

// A failed ask waits a few seconds; one who answers without a proof that checks (a stranger, or
// a member's answer cut to nothing) confirms nothing and is left alone for a minute.
TEST_F(HeldAsksTest, AFailedAskWaitsAndAnAnswerWithoutProofIsLeftAloneForAMinute) {
  counting = {ana};
  answering = {ana, stranger};
  provable = {ana};
  gossip.members[group] = {ana, stranger};
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  now += HeldAsks::kAskDelay;
  asks->tick(gossip, now);
  // The stranger does not count and nothing waits for one who might: it is not asked about sends.
  EXPECT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{ana, {"m1"}}}));
  EXPECT_TRUE(asks->settle(gossip, held_failure(ana, last_request()), now));
  asks->tick(gossip, now + HeldAsks::kAfterFailure - 1s);
  EXPECT_TRUE(asked().empty());
  asks->tick(gossip, now + HeldAsks::kAfterFailure);
  ASSERT_EQ(asked().size(), 1u);
  now += HeldAsks::kAfterFailure;
  counting.erase(ana);
  EXPECT_TRUE(asks->settle(gossip, held_answer(ana, last_request(), {true}, {}), now));
  EXPECT_EQ(outbox->settling(), 1u) << "not counted";
  counting.insert(ana);
  asks->tick(gossip, now + HeldAsks::kNotCounting - 1s);
  EXPECT_TRUE(asked().empty());
  asks->tick(gossip, now + HeldAsks::kNotCounting);
  EXPECT_EQ(asked().size(), 1u);
}

// On a private chat's topic nobody counts until the other person proves it holds the chat's key:
// it is asked for its proof while sends wait, this account's other device is never asked, and
// once proven it takes what waited, which is then asked about.
TEST_F(HeldAsksTest, OnAChatTheOtherPersonProvesItselfTakesWhatWaitedAndIsAskedAboutIt) {
  answering = {ana, own_device};
  provable = {ana, own_device};
  gossip.members[chat] = {own_device, ana};
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Waiting);
  asks->tick(gossip, now);
  EXPECT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{ana, {}}}));
  gossip.published.clear();
  EXPECT_TRUE(asks->settle(gossip, held_answer(ana, last_request(), {}, kAnswerProof), now));
  EXPECT_TRUE(counting.contains(ana));
  EXPECT_EQ(outbox->waiting(chat), 0u);
  EXPECT_EQ(gossip.published.size(), 1u) << "what waited went";
  now += HeldAsks::kAskDelay;
  asks->tick(gossip, now);
  EXPECT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{ana, {"m1"}}}));
}

// A peer back on the topic (a new connection, a subscription after a gap) is asked afresh: the
// ask that went on the connection it left may never come back. Its answer, should it, still counts.
TEST_F(HeldAsksTest, APeerBackOnTheTopicIsAskedAfreshAndALateAnswerStillCounts) {
  counting = {ana};
  answering = {ana};
  provable = {ana};
  gossip.members[group] = {ana};
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  now += HeldAsks::kAskDelay;
  asks->tick(gossip, now);
  ASSERT_EQ(asked().size(), 1u);
  const auto first = last_request();
  asks->peer_back(group, ana, now);
  asks->tick(gossip, now);
  EXPECT_TRUE(asked().empty()) << "a moment first, for what goes again to arrive";
  now += HeldAsks::kAskDelay;
  asks->tick(gossip, now);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_TRUE(asks->settle(gossip, held_answer(ana, first, {true}, kAnswerProof), now));
  EXPECT_EQ(outbox->settling(), 0u);
}

// A member whose history request just proved the key is up and reading the conversation: it is
// asked at once what it holds, whatever wait an earlier ask left it and however recent the send,
// so that it confirms what it holds before its program might stop a moment later. On a chat the
// key alone does not make one count: another identity holding it is asked for nothing but its
// proof.
TEST_F(HeldAsksTest, APeerWhoseHistoryRequestProvesTheKeyIsAskedAtOnceAboutWhatNobodyAnswered) {
  struct Case {
    const char* what;
    std::string topic;
    LiveAudience audience;
    /// What came before the proof, from the writing of "m1".
    std::function<void()> before;
    std::vector<std::string> asked;
  };
  const auto writes = [&](const std::string& topic, LiveAudience audience, LiveOutcome outcome) {
    ASSERT_EQ(outbox->publish(gossip, topic, audience, "m1", sealed_text("m1"), 0), outcome);
  };
  const Case cases[] = {
      {"its first ask came before it counted, and its answer had no proof yet", group, LiveAudience::Group,
       [&] {
         writes(group, LiveAudience::Group, LiveOutcome::Waiting);
         asks->tick(gossip, now);
         ASSERT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{bob, {}}}));
         ASSERT_TRUE(asks->settle(gossip, held_answer(bob, last_request(), {}, {}), now));
         now += 2s;
         counting.insert(bob);
         // The upkeep's flush: it takes what waited for someone like it.
         ASSERT_EQ(outbox->flush(gossip).sent, 1u);
         now += 10ms;
       },
       {"m1"}},
      {"the send was taken a moment before the proof", group, LiveAudience::Group,
       [&] {
         counting.insert(bob);
         writes(group, LiveAudience::Group, LiveOutcome::Published);
         now += HeldAsks::kAskDelay / 4;
       },
       {"m1"}},
      {"another identity holding a chat's key", chat, LiveAudience::PrivateChat,
       [&] { writes(chat, LiveAudience::PrivateChat, LiveOutcome::Waiting); }, {}},
  };
  for (const auto& c : cases) {
    outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [this] { return now; });
    asks = std::make_unique<HeldAsks>(parts());
    gossip.members = {{c.topic, {bob}}};
    counting.clear();
    answering = {bob};
    provable = {bob};
    sent.clear();
    c.before();
    asks->proven(c.topic, bob, now);
    asks->tick(gossip, now);
    EXPECT_EQ(asked(), (std::vector<std::pair<p2p::PeerId, std::vector<std::string>>>{{bob, c.asked}})) << c.what;
    if (c.asked.empty()) continue;
    EXPECT_TRUE(asks->settle(gossip, held_answer(bob, last_request(), {true}, kAnswerProof), now)) << c.what;
    EXPECT_EQ(outbox->settling(), 0u) << c.what << ": confirmed";
  }
}

// A stranger that comes and goes on a topic where a send waits answers its ask for a proof with
// nothing: it is asked again once a minute, not a second after every SUBSCRIBE. A member whose
// first answer came before it counted is asked at once on coming back once it does.
TEST_F(HeldAsksTest, AStrangerComingAndGoingIsAskedOnceAMinuteAndOneWhoCountsNowAtOnce) {
  answering = {stranger, bob};
  gossip.members[chat] = {stranger};
  gossip.members[group] = {bob};
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Waiting);
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m2", sealed_text("m2"), 0), LiveOutcome::Waiting);
  std::map<p2p::PeerId, std::vector<p2p::Duration>> asked_at;
  const p2p::Instant start = now;
  const auto step = [&] {
    asks->tick(gossip, now);
    for (const auto& one : sent) {
      asked_at[one.peer].push_back(now - start);
      const std::vector<bool> none(one.request.ids.size(), false);
      ASSERT_TRUE(asks->settle(gossip, held_answer(one.peer, one.id, none, {}), now));
    }
    sent.clear();
  };
  step();
  ASSERT_EQ(asked_at[stranger].size(), 1u);
  ASSERT_EQ(asked_at[bob].size(), 1u);
  // Every two seconds the stranger unsubscribes and subscribes again; at 20 s Bob comes to count
  // (the book learns he is a member), takes what waited and comes back.
  while (now - start < HeldAsks::kNotCounting - 1s) {
    now += 1s;
    step();
    now += 1s;
    asks->peer_back(chat, stranger, now);
    if (now - start == 20s) {
      counting.insert(bob);
      ASSERT_EQ(outbox->flush(gossip, group).sent, 1u);
      asks->peer_back(group, bob, now);
      continue;
    }
    step();
  }
  EXPECT_EQ(asked_at[stranger].size(), 1u) << "asked again within its minute";
  ASSERT_GE(asked_at[bob].size(), 2u);
  EXPECT_EQ(asked_at[bob][1], 20s + HeldAsks::kAskDelay) << "one who counts is asked a moment after coming back";
  now = start + HeldAsks::kNotCounting;
  asks->peer_back(chat, stranger, now);
  now += HeldAsks::kAskDelay;
  step();
  EXPECT_EQ(asked_at[stranger].size(), 2u) << "its minute is over";
}

// A program that counts and never answers for the conversation while it is connected keeps the
// writer waiting no longer than the bound, after which what is not out there is given up as
// unconfirmed: its asks time out on a connection still up, or its answers carry no proof (a
// device of the other person's that lacks the chat), or it is connected without being on the
// topic at all. Asks that fail because the connection closed are no asks without an answer, and
// a peer that goes away takes its count with it.
TEST_F(HeldAsksTest, AProgramThatNeverAnswersForTheConversationHasItsSendsGivenUpUnconfirmed) {
  using Kind = p2p::request_response::OutboundFailure::Kind;
  enum class Answer { TimesOut, NoProof, Closed };
  struct Case {
    const char* what;
    Answer answer;
    bool on_topic = true;
    /// When it goes away, to be back a second later.
    std::optional<p2p::Duration> gone_at;
    /// The window in which the send is given up; none: not within the run.
    std::optional<std::pair<p2p::Duration, p2p::Duration>> given_up;
  };
  const Case cases[] = {
      {"its asks time out", Answer::TimesOut, true, std::nullopt, {{90s, 125s}}},
      {"it answers without a proof", Answer::NoProof, true, std::nullopt, {{90s, 125s}}},
      {"it is connected but not on the topic", Answer::NoProof, false, std::nullopt, {{90s, 125s}}},
      {"its asks fail as its connection closes", Answer::Closed, true, std::nullopt, std::nullopt},
      {"it goes away and comes back", Answer::TimesOut, true, 80s, {{170s, 215s}}},
  };
  for (const auto& c : cases) {
    outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [this] { return now; });
    asks = std::make_unique<HeldAsks>(parts());
    counting = {bob};
    answering = {bob};
    provable.clear();
    sent.clear();
    connected = {bob};
    gossip.members = {{chat, {bob}}};
    const auto outcome = c.on_topic ? LiveOutcome::Published : LiveOutcome::Waiting;
    if (!c.on_topic) gossip.members.clear();
    ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), outcome) << c.what;
    const p2p::Instant start = now;
    std::vector<std::pair<p2p::Instant, std::uint64_t>> timing_out;
    std::optional<p2p::Duration> given_up_after;
    while (now - start < 250s && !given_up_after) {
      now += 1s;
      if (c.gone_at && now - start == *c.gone_at) {
        for (const auto& [at, request] : timing_out) asks->settle(gossip, held_failure(bob, request, Kind::ConnectionClosed), now);
        timing_out.clear();
        asks->peer_gone(bob);
      }
      if (c.gone_at && now - start == *c.gone_at + 1s) asks->peer_back(std::nullopt, bob, now);
      asks->tick(gossip, now);
      for (const auto& one : sent) {
        if (c.answer == Answer::NoProof) {
          const std::vector<bool> none(one.request.ids.size(), false);
          ASSERT_TRUE(asks->settle(gossip, held_answer(bob, one.id, none, {}), now)) << c.what;
        } else {
          timing_out.emplace_back(now + 10s, one.id);
        }
      }
      sent.clear();
      std::erase_if(timing_out, [&](const auto& pending) {
        if (pending.first > now) return false;
        const auto kind = c.answer == Answer::Closed ? Kind::ConnectionClosed : Kind::Timeout;
        asks->settle(gossip, held_failure(bob, pending.second, kind), now);
        return true;
      });
      if (!outbox->given_up(chat).empty()) given_up_after = now - start;
    }
    if (!c.given_up) {
      EXPECT_FALSE(given_up_after) << c.what << ": given up after " << given_up_after->count() / 1e9 << " s";
      EXPECT_EQ(outbox->awaited(chat).sends, 1u) << c.what;
      continue;
    }
    ASSERT_TRUE(given_up_after) << c.what << ": still waiting after 250 s";
    EXPECT_GE(*given_up_after, c.given_up->first) << c.what;
    EXPECT_LE(*given_up_after, c.given_up->second) << c.what;
    EXPECT_EQ(outbox->given_up(chat), (std::vector<LiveMark>{{"m1", core::GivenUpWord::Unconfirmed}})) << c.what;
    EXPECT_EQ(outbox->awaited(chat), LiveAwaited{}) << c.what;
    EXPECT_EQ(outbox->waiting(), 0u) << c.what;
    EXPECT_EQ(outbox->settling(), 0u) << c.what;
  }
}

// The other person's program took the sends and died with its connection left open, and their
// program, restored on a new device that has not got the chat, is connected over a group they
// share: once the dead one's asks time out, the restored one is asked too, answers without a
// proof, and the sends are given up as unconfirmed, whether the dead one's connection is gone by
// then or not; while the dead one has not let an ask go unanswered, the restored one is not asked.
TEST_F(HeldAsksTest, ARestoredProgramWithoutTheChatIsAskedOnceTheOneThatTookTheSendsIsSilent) {
  const p2p::PeerId restored = p2p::PeerId::random();
  counting = {bob, restored};
  answering = {bob, restored};
  connected = {bob, restored};
  gossip.members[chat] = {bob};
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  const p2p::Instant start = now;
  std::vector<std::pair<p2p::Instant, std::uint64_t>> timing_out;
  std::optional<p2p::Duration> restored_asked, given_up_after;
  for (; now - start < 250s && !given_up_after; now += 1s) {
    if (now - start == 60s) {
      for (const auto& [at, request] : timing_out) {
        asks->settle(gossip, held_failure(bob, request, p2p::request_response::OutboundFailure::Kind::ConnectionClosed), now);
      }
      timing_out.clear();
      gossip.members.clear();
      connected = {restored};
      asks->peer_gone(bob);
    }
    asks->tick(gossip, now);
    for (const auto& one : sent) {
      if (one.peer == bob) {
        timing_out.emplace_back(now + 10s, one.id);  // dead: its asks time out
        continue;
      }
      if (!restored_asked) restored_asked = now - start;
      ASSERT_TRUE(asks->settle(gossip, held_answer(restored, one.id, std::vector<bool>(one.request.ids.size(), false), {}), now));
    }
    sent.clear();
    std::erase_if(timing_out, [&](const auto& pending) {
      if (pending.first > now) return false;
      asks->settle(gossip, held_failure(bob, pending.second), now);
      return true;
    });
    if (!outbox->given_up(chat).empty()) given_up_after = now - start;
  }
  ASSERT_TRUE(restored_asked);
  // The dead one is asked a second after the taking, and its ask times out 10 s later.
  EXPECT_EQ(*restored_asked, HeldAsks::kAskDelay + 10s + 1s) << "asked once the one on the topic let an ask time out";
  ASSERT_TRUE(given_up_after) << "still waiting after 250 s";
  EXPECT_GE(*given_up_after, *restored_asked + HeldAsks::kSilentSpan);
  EXPECT_LE(*given_up_after, *restored_asked + HeldAsks::kSilentSpan + 20s);
  EXPECT_EQ(outbox->given_up(chat), (std::vector<LiveMark>{{"m1", core::GivenUpWord::Unconfirmed}}));
}

// The other person's program, started a moment ago, answers without its proof until its book is
// read: it is asked again a second later, not left for the long wait of a program that lacks the
// chat, and its next answer confirms.
TEST_F(HeldAsksTest, AProgramThatAnswersWithoutItsProofAtFirstIsAskedAgainASecondLater) {
  counting = {bob};
  answering = {bob};
  provable = {bob};
  gossip.members[chat] = {bob};
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  const p2p::Instant start = now;
  bool first = true;
  for (; now - start < 30s && outbox->settling() > 0; now += 1s) {
    asks->tick(gossip, now);
    for (const auto& one : sent) {
      ASSERT_TRUE(asks->settle(gossip, held_answer(bob, one.id, {!first}, first ? Bytes{} : kAnswerProof), now));
      first = false;
    }
    sent.clear();
  }
  EXPECT_EQ(outbox->settling(), 0u);
  EXPECT_LE(now - start, HeldAsks::kAskDelay + 2 * HeldAsks::kAskAgain);
}

// A program that counts answering with a proof, however seldom, is a holder's word: the asks
// that timed out between count for nothing, and a send it lacks goes by its rounds.
TEST_F(HeldAsksTest, AHoldersAnswerBetweenAsksThatTimeOutKeepsTheSendsFromBeingGivenUpUnconfirmed) {
  counting = {bob};
  answering = {bob};
  provable = {bob};
  gossip.members[chat] = {bob};
  ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  const p2p::Instant start = now;
  std::size_t asks_sent = 0;
  while (now - start < 250s && outbox->given_up(chat).empty()) {
    now += 1s;
    asks->tick(gossip, now);
    for (const auto& one : sent) {
      // Every fourth ask is answered, with its proof: it holds the chat, not this send.
      if (++asks_sent % 4 == 0) {
        ASSERT_TRUE(asks->settle(gossip, held_answer(bob, one.id, std::vector<bool>(one.request.ids.size(), false), kAnswerProof), now));
      } else {
        asks->settle(gossip, held_failure(bob, one.id), now);
      }
    }
    sent.clear();
  }
  EXPECT_EQ(outbox->given_up(chat), (std::vector<LiveMark>{{"m1", core::GivenUpWord::NotKept}}))
      << "its lacking, on its word, after its rounds";
}

// The sends given up are asked about again when one who counts comes back (subscribing,
// connecting, proving the key), three times a coming back, the later ones after the history it
// fetches had time to be stored; comings back during them ask nothing more, a stranger's ask
// nothing at all, nothing is asked between comings back once the watch that follows the giving up
// ended with Bob's first word (a look like a coming back's, and two more), and once one who counts
// holds them their marks go.
TEST_F(HeldAsksTest, GivenUpSendsAreAskedAboutAgainWhenOneWhoCountsComesBackBoundedByTheLooks) {
  counting = {bob};
  answering = {bob, stranger};
  provable = {bob};
  gossip.members[group] = {bob, stranger};
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  ASSERT_EQ(outbox->give_up_unanswered(group), 1u);
  const auto answer = [&](bool holds) {
    for (const auto& one : sent) {
      EXPECT_EQ(one.peer, bob);
      EXPECT_EQ(one.request.ids, std::vector<std::string>{"m1"});
      EXPECT_TRUE(asks->settle(gossip, held_answer(bob, one.id, {holds}, kAnswerProof), now));
    }
    const bool any = !sent.empty();
    sent.clear();
    return any;
  };
  std::vector<p2p::Duration> looks;
  const p2p::Instant start = now;
  // The stranger comes back at once, Bob a minute later and every 5 s while his looks last.
  asks->peer_back(group, stranger, now);
  for (; now - start < 5min; now += 1s) {
    const auto since = now - start;
    if (since >= 1min && since <= 1min + 3 * LiveGivenUp::kLookAfter && since % 5s == 0s) {
      asks->peer_back(group, bob, now);
    }
    asks->tick(gossip, now);
    if (answer(false)) looks.push_back(now - start);
  }
  const std::vector<p2p::Duration> expected{LiveGivenUp::kWatchFirst,
                                            LiveGivenUp::kWatchFirst + LiveGivenUp::kLookAfter,
                                            LiveGivenUp::kWatchFirst + 3 * LiveGivenUp::kLookAfter,
                                            1min + HeldAsks::kAskDelay,
                                            1min + HeldAsks::kAskDelay + LiveGivenUp::kLookAfter,
                                            1min + HeldAsks::kAskDelay + 3 * LiveGivenUp::kLookAfter};
  EXPECT_EQ(looks, expected) << "the watch's, then three looks a coming back";
  asks->proven(group, bob, now);
  asks->tick(gossip, now);
  EXPECT_TRUE(answer(true)) << "a new coming back, a new look";
  EXPECT_TRUE(outbox->given_up(group).empty()) << "held: the mark went";
  now += 1min;
  asks->peer_back(group, bob, now);
  asks->tick(gossip, now + HeldAsks::kAskDelay);
  EXPECT_TRUE(sent.empty()) << "nothing left to look for";
}

// Bob's program stays connected but answers nothing for a while (a slow disk, its serving full):
// the text it received is given up as unconfirmed after the silence's bound. While he stays it is
// asked about again, ever more seldom, and once he answers that he holds it its mark goes, with no
// coming back, at once when he first answers about a text written since; a program that says it
// lacks it keeps the mark and is asked no more. However long the silence, it costs a few asks an
// hour.
TEST_F(HeldAsksTest, ASlowPartnerWhoStaysConnectedTakesTheMarkOffOnceItAnswers) {
  struct Case {
    const char* what;
    /// Silent from the send until then.
    p2p::Duration answers_from;
    bool holds;
    /// Its mark goes within this after its first answer; none: it stays.
    std::optional<p2p::Duration> cleared_within;
    /// The writer writes again as it starts answering.
    bool writes_again = false;
  };
  const Case cases[] = {
      {"it answers again 3 minutes after the send", 3min, true, LiveGivenUp::kWatchFirst * 8},
      {"it answers again after two hours", 2h, true, LiveGivenUp::kWatchLongest},
      {"it answers again after half an hour, about a text written then", 30min, true, 5s, true},
      {"it answers again, lacking the text", 5min, false, std::nullopt},
  };
  for (const auto& c : cases) {
    outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [this] { return now; });
    asks = std::make_unique<HeldAsks>(parts());
    counting = {bob};
    answering = {bob};
    provable = {bob};
    connected = {bob};
    sent.clear();
    gossip.members = {{chat, {bob}}};
    ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0),
              LiveOutcome::Published);
    const p2p::Instant start = now;
    std::vector<std::pair<p2p::Instant, std::uint64_t>> timing_out;
    std::optional<p2p::Duration> given_up_at, cleared_at;
    std::size_t silent_asks_after_giving_up = 0, asks_after_answering = 0;
    for (; now - start < c.answers_from + 1h && !cleared_at; now += 1s) {
      const bool answering_now = now - start >= c.answers_from;
      if (c.writes_again && now - start == c.answers_from) {
        ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m2", sealed_text("m2"), 0),
                  LiveOutcome::Published);
      }
      asks->tick(gossip, now);
      for (const auto& one : sent) {
        if (!answering_now) {
          if (given_up_at) ++silent_asks_after_giving_up;
          timing_out.emplace_back(now + 10s, one.id);
          continue;
        }
        ++asks_after_answering;
        std::vector<bool> held;
        for (const auto& id : one.request.ids) held.push_back(id != "m1" || c.holds);
        ASSERT_TRUE(asks->settle(gossip, held_answer(bob, one.id, held, kAnswerProof), now)) << c.what;
      }
      sent.clear();
      std::erase_if(timing_out, [&](const auto& pending) {
        if (pending.first > now) return false;
        asks->settle(gossip, held_failure(bob, pending.second), now);
        return true;
      });
      if (!given_up_at && !outbox->given_up(chat).empty()) given_up_at = now - start;
      if (given_up_at && outbox->given_up(chat).empty()) cleared_at = now - start;
    }
    ASSERT_TRUE(given_up_at) << c.what;
    EXPECT_LE(*given_up_at, HeldAsks::kSilentSpan + 35s) << c.what;
    const double silent_hours = std::chrono::duration<double>(c.answers_from - *given_up_at).count() / 3600;
    EXPECT_LE(silent_asks_after_giving_up, 8 + static_cast<std::size_t>(silent_hours * 3600 / 300))
        << c.what << ": a few asks an hour while it is silent";
    if (!c.cleared_within) {
      EXPECT_FALSE(cleared_at) << c.what;
      EXPECT_EQ(outbox->given_up(chat), (std::vector<LiveMark>{{"m1", core::GivenUpWord::Unconfirmed}})) << c.what;
      EXPECT_EQ(asks_after_answering, LiveGivenUp::kLooks) << c.what << ": the looks of one back, then nothing";
      continue;
    }
    ASSERT_TRUE(cleared_at) << c.what << ": still marked an hour after it answers again";
    EXPECT_LE(*cleared_at - c.answers_from, *c.cleared_within)
        << c.what << ": cleared " << (*cleared_at - c.answers_from).count() / 1e9 << " s after it answers";
  }
}

// A stranger on a chat where a send waits answers its ask for a proof with nothing, and then
// reconnects every 3 s for a minute: its wait is kept across its connections, so it is asked once
// that minute, as one that only flaps its subscription is. The waits kept are bounded whatever
// number of fresh ids comes and goes: past them, the one that ends soonest gives way.
TEST_F(HeldAsksTest, AStrangerWhoReconnectsKeepsItsMinute) {
  struct Case {
    const char* what;
    /// Other strangers that answer and go, each under an id of its own, before it comes back.
    std::size_t others;
    std::size_t asked;
  };
  const Case cases[] = {
      {"it reconnects every 3 s", 0, 1},
      {"as many others as waits are kept come and go first", HeldAsks::kQuietKept, 2},
  };
  for (const auto& c : cases) {
    outbox = std::make_shared<LiveOutbox>(LiveOutboxLimits{}, [this] { return now; });
    asks = std::make_unique<HeldAsks>(parts());
    answering = {stranger};
    sent.clear();
    gossip.members = {{chat, {stranger}}};
    ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Waiting);
    std::size_t asked = 0;
    const auto answer_empty = [&](const p2p::PeerId& peer) {
      for (const auto& one : sent) {
        if (one.peer == stranger) ++asked;
        ASSERT_TRUE(asks->settle(gossip, held_answer(one.peer, one.id, {}, {}), now));
      }
      sent.clear();
      asks->peer_gone(peer);
    };
    const p2p::Instant start = now;
    asks->tick(gossip, now);
    answer_empty(stranger);
    // Each of the others comes a moment later than the one before: its wait ends later too.
    for (std::size_t n = 0; n < c.others; ++n) {
      const auto other = p2p::PeerId::random();
      answering.insert(other);
      gossip.members[chat] = {other};
      now += 1ms;
      asks->tick(gossip, now);
      answer_empty(other);
    }
    gossip.members[chat] = {stranger};
    while (now - start < HeldAsks::kNotCounting - 3s) {
      now += 2s;
      asks->peer_back(std::nullopt, stranger, now);
      asks->peer_back(chat, stranger, now);
      now += HeldAsks::kAskDelay;
      asks->tick(gossip, now);
      answer_empty(stranger);
    }
    EXPECT_EQ(asked, c.asked) << c.what;
  }
}

// Two programs that count, both back and both answering each look (a partner's two devices, a
// group's members): a look is one round, whatever the number of answers in it, so the later looks
// still come after the history fetched had time to be stored.
TEST_F(HeldAsksTest, ALookAnsweredByManyWhoCountIsOneLook) {
  counting = {ana, bob};
  answering = {ana, bob};
  provable = {ana, bob};
  gossip.members[group] = {ana, bob};
  ASSERT_EQ(outbox->publish(gossip, group, LiveAudience::Group, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
  ASSERT_EQ(outbox->give_up_unanswered(group), 1u);
  const p2p::Instant start = now;
  asks->peer_back(group, ana, now);
  asks->peer_back(group, bob, now);
  std::vector<p2p::Duration> looks;
  for (; now - start < 5min; now += 1s) {
    asks->tick(gossip, now);
    if (sent.empty()) continue;
    looks.push_back(now - start);
    for (const auto& one : sent) EXPECT_TRUE(asks->settle(gossip, held_answer(one.peer, one.id, {false}, kAnswerProof), now));
    sent.clear();
  }
  const std::vector<p2p::Duration> expected{HeldAsks::kAskDelay, HeldAsks::kAskDelay + LiveGivenUp::kLookAfter,
                                            HeldAsks::kAskDelay + 3 * LiveGivenUp::kLookAfter};
  EXPECT_EQ(looks, expected) << "three looks a coming back, however many answer each";
}

// A link cut for 20 s with its connection left open: the asks sent meanwhile time out, and the
// text written then reaches the other side 8 s after the link is back, as the connection's
// retransmissions resume. Once the other side is heard from again (an ask of its own), the ask
// lost on the link holds nothing back, and what it lacks of what was taken meanwhile is asked
// about again each second rather than judged lacking and left a whole window: the send counts as
// out within seconds of its arrival. A program that holds the conversation and keeps lacking it
// still gets its rounds once the window is over.
TEST_F(HeldAsksTest, AfterALinkCutTheSendsAreConfirmedWithinSecondsOfTheirArrival) {
  counting = {bob};
  answering = {bob};
  provable = {bob};
  gossip.members[chat] = {bob};
  const p2p::Instant start = now;
  const auto at = [&](p2p::Duration since) { return now - start == since; };
  const p2p::Duration cut = 2s, healed = 22s, arrives = 30s;
  std::set<std::string> holds;
  std::vector<std::pair<p2p::Instant, std::uint64_t>> timing_out;
  std::optional<p2p::Duration> out_after;
  for (; now - start < 120s && !out_after; now += 1s) {
    if (at(0s)) {
      ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m1", sealed_text("m1"), 0), LiveOutcome::Published);
      holds.insert("m1");
    }
    if (at(5s)) {
      ASSERT_EQ(outbox->publish(gossip, chat, LiveAudience::PrivateChat, "m2", sealed_text("m2"), 0), LiveOutcome::Published);
    }
    if (at(healed + 1s)) asks->heard_from(bob, now);
    if (at(arrives)) holds.insert("m2");
    asks->tick(gossip, now);
    for (const auto& one : sent) {
      if (now - start >= cut && now - start < healed) {
        timing_out.emplace_back(now + 10s, one.id);
        continue;
      }
      std::vector<bool> held;
      for (const auto& id : one.request.ids) held.push_back(holds.contains(id));
      ASSERT_TRUE(asks->settle(gossip, held_answer(bob, one.id, held, kAnswerProof), now));
    }
    sent.clear();
    std::erase_if(timing_out, [&](const auto& pending) {
      if (pending.first > now) return false;
      asks->settle(gossip, held_failure(bob, pending.second), now);
      return true;
    });
    if (now - start > arrives && outbox->settling() == 0) out_after = now - start - arrives;
  }
  ASSERT_TRUE(out_after) << "m2 is still unconfirmed after two minutes";
  EXPECT_LE(*out_after, 2s) << "confirmed " << out_after->count() / 1e9 << " s after it arrived";
  EXPECT_TRUE(outbox->given_up(chat).empty());
}

// The network task is woken by itself when an ask may be due: each moment asked for gets its
// wake-up, also one that an earlier wake-up still to come covered when it was asked.
TEST_F(HeldAsksTest, EveryMomentAnAskMayBeDueWakesTheNetworkTask) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  std::vector<p2p::BoxFuture<void>> sleeping;
  int wakes = 0;
  auto woken = parts();
  woken.timers = timers;
  woken.spawn_task = [&](p2p::BoxFuture<void> task) { sleeping.push_back(std::move(task)); };
  woken.wake = [&] { ++wakes; };
  asks = std::make_unique<HeldAsks>(std::move(woken));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  const auto run = [&] {
    for (auto& task : sleeping) {
      if (task && task->poll(cx).is_ready()) task.reset();
    }
  };
  asks->soon(timers->now());
  run();
  timers->advance(HeldAsks::kAskDelay / 2);
  asks->soon(timers->now());
  run();
  timers->advance(HeldAsks::kAskDelay / 2);
  run();
  EXPECT_EQ(wakes, 1);
  asks->tick(gossip, timers->now());
  run();
  timers->advance(HeldAsks::kAskDelay / 2);
  run();
  EXPECT_EQ(wakes, 2) << "the second moment asked for";
  asks->tick(gossip, timers->now());
  timers->advance(10 * HeldAsks::kAskDelay);
  run();
  EXPECT_EQ(wakes, 2) << "nothing more was asked for";
}

}  // namespace
}  // namespace corvetail::app::swarm_task
