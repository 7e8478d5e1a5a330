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

core::HeldEvent held_failure(const p2p::PeerId& peer, std::uint64_t request) {
  return core::HeldEvent{core::HeldEvent::OutboundFailure{
      peer, {request}, p2p::request_response::OutboundFailure{p2p::request_response::OutboundFailure::Kind::Timeout, {}}}};
}

class HeldAsksTest : public ::testing::Test {
 protected:
  struct Sent {
    p2p::PeerId peer;
    core::HeldRequest request;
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
      sent.push_back({peer, std::move(request)});
      return ++requests;
    };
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
