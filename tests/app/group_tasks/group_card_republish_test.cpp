// The re-publication of the groups' sealed cards over a real store, on the hand-driven clock:
// what leaves on the gossip topics and what is put in the distributed hash table.
#include "app/downloads/download_parts.hpp"
#include "app/group_tasks/group_card_republish.hpp"

#include <gtest/gtest.h>

#include "core/identity/topics.hpp"
#include "core/node/kad_records.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::TaskDriver;

const std::string kRepublishKeyHex(64, 'a');

/// Keeps what the node offered to gossip.
struct RecordingOutlet final : GossipOutlet {
  bool offer(std::string topic, Bytes data) override {
    offered.emplace_back(std::move(topic), std::move(data));
    return true;
  }
  std::vector<std::pair<std::string, Bytes>> offered;
};

class CardRepublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = core::open_store(folder.path() / "db").value();
    state.store_cell->set(store);
    state.gossip_outlet->set(outlet);
    core::UserIdentity profile;
    profile.peer_id = peer.to_bytes();
    state.account->set(RunningIdentity{keypair, peer, folder.path(), folder.path(), false, nullptr, std::nullopt}, "", profile);
  }
  /// A group; with a key unless `keyless`.
  void add_group(const std::string& id, const std::string& name, bool keyless = false) {
    core::Group group;
    group.id = id;
    group.name = name;
    ASSERT_TRUE(core::upsert_group(*store, group));
    if (!keyless) {
      ASSERT_TRUE(core::upsert_group_key(*store, id, kRepublishKeyHex, 1));
    }
  }
  /// The record keys of the puts queued so far.
  std::vector<std::string> puts() {
    std::vector<std::string> keys;
    while (auto next = rx.try_recv()) {
      if (auto* put = std::get_if<command::PutRecord>(&next->value)) {
        keys.emplace_back(put->key.begin(), put->key.end());
        auto card = core::decode_sealed_group_card(put->value);
        EXPECT_TRUE(card) << "the value is the card itself";
      }
    }
    return keys;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(64);
  SwarmCommandSender& tx = queue.first;
  SwarmCommandReceiver& rx = queue.second;
  AppState state{tx, timers, downloads::make_download_parts};
  std::shared_ptr<RecordingOutlet> outlet = std::make_shared<RecordingOutlet>();
  p2p::Keypair keypair = p2p::Keypair::generate_ed25519();
  p2p::PeerId peer = p2p::PeerId::from_public_key(keypair.public_key());
  p2p::testing::LogCapture log;
};

TEST_F(CardRepublishTest, EveryGroupWithAKeyAndAProperNameIsPublishedOnItsTopic) {
  add_group("g1", "Amigos");
  add_group("g2", "grupo_3f2a");
  add_group("g3", "grupo");
  add_group("g4", "Grupo_Mayúsculas");
  add_group("g5", "Sin clave", true);
  TaskDriver task(timers, p2p::boxed(card_republish_task(state, store)));
  task.advance(44900ms);
  EXPECT_TRUE(outlet->offered.empty());
  task.advance(100ms);
  // One group, then its pause; the skipped groups pause too.
  EXPECT_EQ(outlet->offered.size(), 1u);
  EXPECT_FALSE(task.advance(400ms)) << "five groups take 500 ms";
  EXPECT_TRUE(task.advance(100ms));

  std::vector<std::string> topics;
  for (const auto& [topic, data] : outlet->offered) {
    topics.push_back(topic);
    auto envelope = core::decode_gossip_envelope(data);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->envelope_type, core::envelope_type::sealed_group_card);
    EXPECT_EQ(envelope->sender_peer_id, peer.to_bytes());
    auto card = core::decode_sealed_group_card(envelope->payload);
    ASSERT_TRUE(card);
    core::GroupKeyBytes key;
    key.fill(0xaa);
    auto opened = core::open_sealed_group_card(*card, key);
    ASSERT_TRUE(opened) << core::to_string(opened.error());
    EXPECT_EQ(core::group_topic(opened->id), topic);
  }
  EXPECT_EQ(topics, (std::vector<std::string>{core::group_topic("g1"), core::group_topic("g3"),
                                              core::group_topic("g4")}));
  EXPECT_EQ(log.lines_with("[ANNOUNCE] Re-published sealed cards for 3/5 group topics").size(), 1u);
}

TEST_F(CardRepublishTest, WithoutGroupsNothingIsPublishedOrLogged) {
  TaskDriver gossip(timers, p2p::boxed(card_republish_task(state, store)));
  EXPECT_TRUE(gossip.advance(45s));
  TaskDriver dht(timers, p2p::boxed(dht_card_republish_task(state, store)));
  dht.advance(4h);
  EXPECT_TRUE(outlet->offered.empty());
  EXPECT_TRUE(puts().empty());
  EXPECT_TRUE(log.lines_with("Re-published").empty());
}

TEST_F(CardRepublishTest, TheHashTableGetsEveryCardEveryFourHours) {
  add_group("g1", "Uno");
  add_group("g2", "Dos", true);
  add_group("g3", "grupo_tres");
  TaskDriver task(timers, p2p::boxed(dht_card_republish_task(state, store)));
  task.advance(59900ms);
  EXPECT_TRUE(puts().empty());
  task.advance(100ms);
  // The name rule of the gossip pass does not apply here.
  EXPECT_EQ(puts(), (std::vector<std::string>{"grp:g1", "grp:g3"}));
  EXPECT_EQ(log.lines_with("[DHT] Re-published 2/3 joined groups to DHT (sealed)").size(), 1u);
  task.advance(14'399s, 1s);
  EXPECT_TRUE(puts().empty());
  task.advance(1s);
  EXPECT_EQ(puts().size(), 2u);
}

}  // namespace
}  // namespace corvetail::app
