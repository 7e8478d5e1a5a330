// Answering the held asks from a real store: who is answered, that the store is read on the
// pool and never on the network task, and the bound on reads under way.
#include "app/swarm_task/serving/held_serving.hpp"

#include <gtest/gtest.h>

#include "core/store/messages_insert.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::swarm_task {
namespace {

const Bytes kProof(32, 0x01);
const Bytes kOwnProof(32, 0x02);

class HeldServingTest : public ::testing::Test {
 protected:
  struct Asked {
    p2p::OneshotReceiver<core::HeldResponse> answer;
    /// The answer when one came; none while it has not, or when the ask went unanswered.
    std::optional<core::HeldResponse> take() {
      p2p::CountingWaker waker;
      auto cx = waker.context();
      auto polled = answer.poll(cx);
      if (polled.is_pending() || !*polled) return std::nullopt;
      return std::move(**polled);
    }
    bool dropped() {
      p2p::CountingWaker waker;
      auto cx = waker.context();
      auto polled = answer.poll(cx);
      return polled.is_ready() && !*polled;
    }
  };

  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    for (const auto& [id, group] : {std::pair{"m1", "g"}, {"m2", "g"}, {"otro-grupo", "h"}}) {
      core::ChatMessage row;
      row.id = id;
      row.group_id = group;
      ASSERT_TRUE(core::insert_message(*store, row));
    }
  }
  HeldServing serving() {
    return HeldServing(HeldServingParts{
        store, [this](std::function<void()> job) { pool.push_back(std::move(job)); },
        [this](const p2p::PeerId& peer, const std::string& group_id, ByteView proof) {
          return group_id == "g" && (peer == device || (peer == member && Bytes(proof.begin(), proof.end()) == kProof));
        },
        [](const std::string&) { return kOwnProof; }});
  }
  Asked ask(HeldServing& serving, const p2p::PeerId& peer, std::vector<std::string> ids, Bytes proof = kProof) {
    auto [tx, rx] = p2p::oneshot<core::HeldResponse>();
    serving.serve(peer, core::HeldRequest{"g", std::move(ids), std::move(proof)}, HeldServing::Channel(std::move(tx)));
    return Asked{std::move(rx)};
  }
  void run_pool() {
    auto jobs = std::move(pool);
    pool.clear();
    for (auto& job : jobs) job();
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::vector<std::function<void()>> pool;
  const p2p::PeerId member = p2p::PeerId::random(), device = p2p::PeerId::random(), stranger = p2p::PeerId::random();
};

// Whoever's proof does not check gets, at once, what an id held nowhere gets: nothing held, no
// proof. A member and an own device get the store's word, read on the pool.
TEST_F(HeldServingTest, OnlyAProvenAskerHearsWhatTheStoreHoldsAndTheStoreIsReadOnThePool) {
  auto held = serving();
  const std::vector<std::string> ids = {"m2", "ausente", "otro-grupo", "m1"};
  struct Case {
    const char* who;
    p2p::PeerId peer;
    Bytes proof;
    core::HeldResponse answer;
  };
  const Case cases[] = {
      {"a stranger", stranger, kProof, {{false, false, false, false}, {}}},
      {"a member with a wrong proof", member, Bytes(32, 0x09), {{false, false, false, false}, {}}},
      {"a member", member, kProof, {{true, false, false, true}, kOwnProof}},
      {"an own device", device, {}, {{true, false, false, true}, kOwnProof}},
  };
  for (const auto& c : cases) {
    auto asked = ask(held, c.peer, ids, c.proof);
    const bool answered_now = c.answer.member_proof.empty();
    EXPECT_EQ(pool.empty(), answered_now) << c.who;
    if (!answered_now) {
      EXPECT_FALSE(asked.take()) << c.who << ": the network task does not wait for the store";
      run_pool();
    }
    EXPECT_EQ(asked.take(), c.answer) << c.who;
  }
}

TEST_F(HeldServingTest, AtMostFourAsksOfOnePeerAreReadAtOnce) {
  auto held = serving();
  std::vector<Asked> asked;
  for (std::size_t i = 0; i < HeldServing::kPerPeer + 1; ++i) asked.push_back(ask(held, member, {"m1"}));
  EXPECT_EQ(pool.size(), HeldServing::kPerPeer);
  EXPECT_TRUE(asked.back().dropped()) << "left unanswered";
  auto other = ask(held, device, {"m1"});
  EXPECT_EQ(pool.size(), HeldServing::kPerPeer + 1) << "another peer is read";
  run_pool();
  for (std::size_t i = 0; i < HeldServing::kPerPeer; ++i) EXPECT_TRUE(asked[i].take());
  auto again = ask(held, member, {"m1"});
  run_pool();
  EXPECT_EQ(again.take(), (core::HeldResponse{{true}, kOwnProof}));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
