// Answering the held asks from a real store: who is answered, that the store is read on the
// pool and never on the network task, and the bound on reads under way; and, over a real people
// book and device registry, who of those holding a private chat's key is.
#include "app/swarm_task/serving/held_serving.hpp"

#include <gtest/gtest.h>

#include "core/crypto/member_proof.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/device_net/account_devices.hpp"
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
  Asked ask(HeldServing& serving, const p2p::PeerId& peer, std::vector<std::string> ids, Bytes proof = kProof,
            std::string group_id = "g") {
    auto [tx, rx] = p2p::oneshot<core::HeldResponse>();
    serving.serve(peer, core::HeldRequest{std::move(group_id), std::move(ids), std::move(proof)},
                  HeldServing::Channel(std::move(tx)));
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

// On a private chat's id the key's proof is not enough: only the person the chat was made with
// and the devices whose certificates name that person hear which of the chat's sends the store
// holds, besides the account's own devices; another identity holding the key, leaked or shared,
// gets what a stranger gets. In a group, whoever proves the key is a member and is answered.
TEST_F(HeldServingTest, OnAChatOnlyThePartnerAndItsDevicesAmongTheKeysHoldersAreAnswered) {
  core::ChatMessage row;
  row.id = "c1";
  row.group_id = "c";
  ASSERT_TRUE(core::insert_message(*store, row));
  core::GroupKeyBytes key{};
  key[0] = 7;
  const GroupProofKey proof_key{core::member_proof_key(key), 1};
  const app::testing::TestAccount partner_account, other_account;
  const auto partner = partner_account.peer();
  GroupPeopleSources sources;
  sources.read = [&](const std::string& id) {
    GroupRecord record{{}, proof_key, std::nullopt};
    if (id == "c") record.chat = PrivateChatSide{partner};
    return std::optional<GroupRecord>(record);
  };
  sources.list = [] { return std::vector<std::string>{"c", "g"}; };
  const p2p::Instant now{};
  SwarmTaskContext context;
  context.group_people = std::make_shared<GroupPeopleBook>(std::move(sources));
  context.group_people->load_all(now);
  const auto own_peer = p2p::PeerId::random();
  context.device_registry = std::make_shared<SharedDeviceRegistry>(own_peer);
  const auto partner_device = partner_account.device_in(*context.device_registry);
  const auto other_device = other_account.device_in(*context.device_registry);
  context.is_sibling_device = [&](const p2p::PeerId& peer) { return peer == own_peer || peer == device; };
  HeldServing held(HeldServingParts{store, [this](std::function<void()> job) { pool.push_back(std::move(job)); },
                                    held_asker_test(context, own_peer, [now] { return now; }),
                                    [](const std::string&) { return kOwnProof; }});
  const auto proof_of = [&](const std::string& id, const p2p::PeerId& peer) {
    const auto proof = core::member_proof(proof_key.key, id, peer.to_bytes());
    return Bytes(proof.begin(), proof.end());
  };
  struct Case {
    const char* who;
    std::string group_id;
    p2p::PeerId peer;
    bool proves;
    bool answered;
  };
  const Case cases[] = {
      {"the person the chat was made with", "c", partner, true, true},
      {"a device whose certificate names that person", "c", partner_device, true, true},
      {"another identity holding the chat's key", "c", other_account.peer(), true, false},
      {"a device of that other identity", "c", other_device, true, false},
      {"the partner without the key's proof", "c", partner, false, false},
      {"an own device, on its own road", "c", device, false, true},
      {"this node itself", "c", own_peer, false, false},
      {"that other identity in a group whose key it holds", "g", other_account.peer(), true, true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> ids = {c.group_id == "c" ? "c1" : "m1", "ausente"};
    auto asked = ask(held, c.peer, ids, c.proves ? proof_of(c.group_id, c.peer) : Bytes{}, c.group_id);
    run_pool();
    const auto expected =
        c.answered ? core::HeldResponse{{true, false}, kOwnProof} : core::HeldResponse{{false, false}, {}};
    EXPECT_EQ(asked.take(), expected) << c.who;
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
