// The re-publication of the groups' sealed cards over a real store, on the hand-driven clock:
// what leaves on the gossip topics and what is put in the distributed hash table, and when a
// row that stood in for its group goes out.
#include "app/downloads/download_parts.hpp"
#include "app/group_tasks/group_card_republish.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "app/group_tasks/group_meta_sweep.hpp"
#include "core/identity/topics.hpp"
#include "core/node/kad_records.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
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

/// The groups of both passes. A row that only stands in for its group (an unlearnt name or no
/// creator, as a join that found no card leaves it) has no card: in the hash table it would
/// replace the creator's.
struct Row {
  const char* id;
  const char* name;
  bool names_creator;
  bool keyed;
  bool goes_out;
};
const Row kRows[] = {
    {"g1", "Amigos", true, true, true},
    {"g2", "grupo_g2", true, true, false},  // the name a stand-in row is given
    {"g3", "grupo", true, true, true},  // five bytes: a proper name
    {"g4", "Grupo_Mayúsculas", true, true, true},
    {"g5", "Sin clave", true, false, false},
    {"g6", "Sin creador", false, true, false},
    {"g7", "grupo_7c1d", false, true, false},
    {"g8", "grupo_fiesta", true, true, true},  // the creator's own name, though it begins so
};
const Bytes kCreator(38, 0x11);

std::vector<std::string> outgoing(const std::string& prefix) {
  std::vector<std::string> out;
  for (const Row& row : kRows) {
    if (row.goes_out) out.push_back(prefix + row.id);
  }
  return out;
}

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
  void add_group(const Row& row) {
    core::Group group;
    group.id = row.id;
    group.name = row.name;
    if (row.names_creator) group.creator_peer_id = kCreator;
    ASSERT_TRUE(core::upsert_group(*store, group));
    if (row.keyed) {
      ASSERT_TRUE(core::upsert_group_key(*store, row.id, kRepublishKeyHex, 1));
    }
  }
  void add_rows() {
    for (const Row& row : kRows) add_group(row);
  }
  /// Answers the lookups queued so far with what `cards` holds for their key (a key it lacks
  /// is never answered) and returns the record keys of the puts; their cards, opened, go to
  /// `put_cards`.
  std::vector<std::string> serve(const std::map<std::string, core::Group>& cards = {}) {
    std::vector<std::string> keys;
    while (auto next = rx.try_recv()) {
      if (auto* put = std::get_if<command::PutRecord>(&next->value)) {
        keys.emplace_back(put->key.begin(), put->key.end());
        auto card = core::decode_sealed_group_card(put->value);
        EXPECT_TRUE(card) << "the value is the card itself";
        if (card) put_cards.push_back(open(*card));
      } else if (auto* query = std::get_if<command::KadQuery>(&next->value)) {
        auto [outcome, lookup] = p2p::oneshot<std::optional<core::Group>>();
        (void)query->reply.send(std::move(lookup));
        if (auto found = cards.find(std::string(query->key.begin(), query->key.end())); found != cards.end()) {
          (void)outcome.send(found->second);
        } else {
          silent.push_back(std::move(outcome));
        }
      }
    }
    return keys;
  }
  static core::Group open(const core::SealedGroupCard& card) {
    core::GroupKeyBytes key;
    key.fill(0xaa);
    auto opened = core::open_sealed_group_card(card, key);
    EXPECT_TRUE(opened) << (opened ? "" : core::to_string(opened.error()));
    return opened ? *opened : core::Group{};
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
  std::vector<core::Group> put_cards;
  std::vector<p2p::OneshotSender<std::optional<core::Group>>> silent;
  p2p::testing::LogCapture log;
};

TEST_F(CardRepublishTest, EveryGroupWithAKeyAProperNameAndACreatorIsPublishedOnItsTopic) {
  add_rows();
  const auto rows = static_cast<int>(std::size(kRows));
  TaskDriver task(timers, p2p::boxed(card_republish_task(state, store)));
  task.advance(44900ms);
  EXPECT_TRUE(outlet->offered.empty());
  task.advance(100ms);
  // One group, then its pause; the skipped groups pause too.
  EXPECT_EQ(outlet->offered.size(), 1u);
  EXPECT_FALSE(task.advance(100ms * (rows - 1))) << "each group takes 100 ms";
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
    EXPECT_EQ(core::group_topic(open(*card).id), topic);
  }
  std::vector<std::string> expected;
  for (const auto& id : outgoing("")) expected.push_back(core::group_topic(id));
  EXPECT_EQ(topics, expected);
  EXPECT_EQ(log.lines_with(fmt::format("[ANNOUNCE] Re-published sealed cards for {}/{} group topics",
                                       expected.size(), rows))
                .size(),
            1u);
}

TEST_F(CardRepublishTest, WithoutGroupsNothingIsPublishedOrLogged) {
  TaskDriver gossip(timers, p2p::boxed(card_republish_task(state, store)));
  EXPECT_TRUE(gossip.advance(45s));
  TaskDriver dht(timers, p2p::boxed(dht_card_republish_task(state, store)));
  dht.advance(4h);
  EXPECT_TRUE(outlet->offered.empty());
  EXPECT_TRUE(serve().empty());
  EXPECT_TRUE(log.lines_with("Re-published").empty());
}

TEST_F(CardRepublishTest, TheHashTableGetsTheSameCardsEveryFourHours) {
  add_rows();
  TaskDriver task(timers, p2p::boxed(dht_card_republish_task(state, store)));
  task.advance(59900ms);
  EXPECT_TRUE(serve().empty());
  task.advance(100ms);
  const auto expected = outgoing("grp:");
  EXPECT_EQ(serve(), expected);
  EXPECT_EQ(log.lines_with(fmt::format("[DHT] Re-published {}/{} joined groups to DHT (sealed)", expected.size(),
                                       std::size(kRows)))
                .size(),
            1u);
  task.advance(14'399s, 1s);
  EXPECT_TRUE(serve().empty());
  task.advance(1s);
  EXPECT_EQ(serve(), expected);
}

// A join that found no card leaves a stand-in row; the start-up sweep then finds the creator's
// card, which proves its creator, and the next pass puts the group's card, now naming the group
// and its creator (whose name only the creator's own card tells whoever opens it).
TEST_F(CardRepublishTest, ARowTheCreatorsCardFillsLaterGoesOutAtTheNextPass) {
  const Bytes creator = core::testing::peer_id_of(core::testing::keypair_from_seed(0x11));
  core::Group creators = core::testing::proven_group("Senderismo", creator);
  creators.creator_name = "Ana";
  const std::string id = creators.id;
  const std::string name = core::placeholder_group_name(id);
  add_group({id.c_str(), name.c_str(), false, true, false});
  const std::map<std::string, core::Group> cards = {{"grp:" + id, creators}};
  testing::EmittedEvents emitted;
  TaskDriver dht(timers, p2p::boxed(dht_card_republish_task(state, store)));
  TaskDriver sweep(timers, p2p::boxed(group_meta_sweep(state, store, emitted.emitter())));
  std::vector<std::string> put;
  for (p2p::Duration passed{}; passed < 100s; passed += 100ms) {
    dht.advance(100ms);
    sweep.poll();
    for (auto& key : serve(cards)) put.push_back(std::move(key));
  }
  EXPECT_TRUE(put.empty()) << "the stand-in row has no card";
  EXPECT_TRUE(sweep.done());
  EXPECT_EQ(core::get_group(*store, id).value()->name, "Senderismo");

  dht.advance(60s + 4h - 100s, 1s);
  EXPECT_EQ(serve(cards), (std::vector<std::string>{"grp:" + id}));
  ASSERT_EQ(put_cards.size(), 1u);
  EXPECT_EQ(put_cards[0].name, "Senderismo");
  EXPECT_EQ(put_cards[0].creator_peer_id, creator);
  EXPECT_EQ(put_cards[0].created_at_ns, creators.created_at_ns) << "the card carries the proof on";
  EXPECT_EQ(put_cards[0].creator_name, "") << "a member's own card names the creator to nobody who opens it";
}

}  // namespace
}  // namespace corvetail::app
