// A group's card and archive registration: the bytes other nodes check, the three lanes of a
// card, the registration's two, and activation.
#include "app/group_tasks/group_cards.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/node/kad_records.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/app/state/recording_group_neighbours.hpp"

namespace corvetail::app {
namespace {

using testing::GroupNode;

// Runs the sealing, publishing, registration and activation calls against a GroupNode and reads
// the results from three places: the envelopes in node.offered, the puts in node.put_records and
// the nerve_outbox table. CardLanesTest stores a group with a real name and a creator but no key,
// so a test that needs a card calls give_key first. Puts are checked after serve_network has run.
// The two plain TESTs do without the fixture: one compares bytes with a vector file, the other
// builds a new node for each refused case. This key decodes to 32 bytes of 0xbb.
const std::string kKeyHex(64, 'b');

// Gives -1 when the statement can't be prepared, finds no row or yields no integer. COUNT(*) never
// returns that, so a failed read can't pass for the 0 that the refusal cases expect.
std::int64_t sql_count(core::SqliteStore& store, const std::string& sql) {
  auto reader = store.acquire_read_connection();
  auto statement = reader->prepare(sql);
  EXPECT_TRUE(statement);
  if (!statement || !statement->step().value_or(false)) return -1;
  return statement->column_int(0).value_or(-1);
}

class CardLanesTest : public ::testing::Test {
 protected:
  GroupNode node;
  core::Group group;
  std::shared_ptr<testing::RecordingGroupNeighbours> neighbours = std::make_shared<testing::RecordingGroupNeighbours>();

  void SetUp() override {
    node.env.state.groups->set_neighbours(neighbours);
    group.id = "0123456789abcdef0123456789abcdef";
    group.name = "Familia";
    // Needed for a card: a row without a creator gets none, as the "no creator" case below shows.
    group.creator_peer_id = node.peer_id.to_bytes();
    ASSERT_TRUE(core::upsert_group(node.store(), group));
  }
  // Version 2 is what the card test later expects in key_version. A failed ASSERT here returns
  // from this helper, not from the test that called it.
  void give_key(const std::string& hex = kKeyHex) {
    ASSERT_TRUE(core::upsert_group_key(node.store(), group.id, hex, 2));
  }
  // A direct-chat row under the group's own id makes it a private chat; the group row stays as it
  // was.
  void make_private_chat() {
    core::DirectChatRow chat;
    chat.chat_id = group.id;
    ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  }
  std::int64_t outbox(const std::string& prefix) {
    return sql_count(node.store(), "SELECT COUNT(*) FROM nerve_outbox WHERE msg_id LIKE '" + prefix + "%'");
  }
  // at() throws for an index that was never offered, so the tests assert the size of node.offered
  // first. A payload that won't decode records a failure and gives an empty envelope, which lets
  // the caller's field checks run without dereferencing nothing.
  core::GossipEnvelope offered_envelope(std::size_t index) {
    auto decoded = core::decode_gossip_envelope(node.offered.at(index).payload);
    EXPECT_TRUE(decoded);
    return decoded ? *decoded : core::GossipEnvelope{};
  }
};

TEST(ArchiveRequest, EnvelopeMatchesTheOutsideVectors) {
  std::ifstream file(support::test_data_dir() + "/groups/archive_vectors.json");
  ASSERT_TRUE(file) << "tests/data/groups/archive_vectors.json is missing";
  const auto vectors = nlohmann::json::parse(file)["archive_envelopes"];
  // An empty list would skip the loop and pass without comparing a byte.
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    auto seed = hex_decode(v["seed"].get<std::string>()).value();
    std::array<std::uint8_t, 32> secret{};
    std::copy(seed.begin(), seed.end(), secret.begin());
    const auto keypair = p2p::Keypair::ed25519_from_bytes(secret);
    const auto peer = p2p::PeerId::from_public_key(keypair.public_key());
    // Checked first because the signing text and the envelope are both built from this peer: a
    // wrong key derivation stops here instead of showing up as two byte mismatches.
    ASSERT_EQ(peer.to_base58(), v["peer_id"]);
    const std::int64_t time = v["time"];
    const std::string group_id = v["group_id"];
    EXPECT_EQ(archive_signing_text(group_id, peer, time), v["signing_text"]);
    auto envelope = archive_request_envelope(group_id, keypair, peer, time);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(hex_encode(*envelope), v["envelope"]) << group_id;
  }
}

TEST_F(CardLanesTest, CardGoesOutOnThreeLanes) {
  give_key();
  publish_sealed_group_card(node.env.state, group);
  ASSERT_EQ(node.offered.size(), 1u);
  EXPECT_EQ(node.offered[0].topic, "crvt3/group/" + group.id);
  const auto envelope = offered_envelope(0);
  EXPECT_EQ(envelope.envelope_type, core::envelope_type::sealed_group_card);
  EXPECT_EQ(envelope.sender_peer_id, node.peer_id.to_bytes());

  node.serve_network();
  ASSERT_EQ(node.put_records.size(), 1u);
  EXPECT_EQ(node.put_records[0].first, core::group_record_key(group.id));
  EXPECT_EQ(node.put_records[0].second, envelope.payload) << "the card itself, not its envelope";
  // The card is decoded from the put record, and its sealed_at is then needed to build the outbox
  // id checked last.
  auto card = core::decode_sealed_group_card(node.put_records[0].second);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->key_version, 2u);
  core::GroupKeyBytes key{};
  // The same key as kKeyHex in raw bytes: "bb" repeated 32 times is 0xbb in each byte.
  key.fill(0xbb);
  EXPECT_EQ(core::open_sealed_group_card(*card, key).value(), group);
  EXPECT_EQ(outbox("card:" + group.id + ":" + std::to_string(card->sealed_at)), 1);
}

// A row that only stands in for the group (as a join that found no card leaves it) has no card
// either: in the hash table it would replace the creator's.
TEST(SealedCardLanes, NoCardWithoutAUsableKeyForAPrivateChatOrForAStandInRow) {
  // The defaults describe a group that may have a card, so a row spells out just what departs from
  // that.
  struct Case {
    const char* what;
    std::optional<std::string> key_hex;
    bool private_chat;
    std::string name = "Familia";
    bool names_creator = true;
  };
  const Case cases[] = {
      {"no key", std::nullopt, false},
      {"a key of 62 hex digits", std::string(62, 'b'), false},
      {"a private chat", kKeyHex, true},
      {"a placeholder name", kKeyHex, false, "grupo_01234567"},
      {"an empty name", kKeyHex, false, ""},
      {"no creator", kKeyHex, false, "Familia", false},
      {"a placeholder name and no creator", kKeyHex, false, "group_01234567", false},
  };
  for (const Case& c : cases) {
    // A new node for each case keeps its offers, puts and outbox rows apart from those of the case
    // before, so zero means zero for this case.
    GroupNode node;
    core::Group group;
    group.id = "0123456789ab";
    group.name = c.name;
    if (c.names_creator) group.creator_peer_id = Bytes(38, 0x11);
    ASSERT_TRUE(core::upsert_group(node.store(), group));
    if (c.key_hex) {
      ASSERT_TRUE(core::upsert_group_key(node.store(), group.id, *c.key_hex, 1));
    }
    if (c.private_chat) {
      core::DirectChatRow chat;
      chat.chat_id = group.id;
      ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
    }
    EXPECT_FALSE(seal_group_card(node.store(), group, node.keypair, node.peer_id)) << c.what;
    publish_sealed_group_card(node.env.state, group);
    // Lets the network side run before the puts are checked; a put still waiting would otherwise
    // go unnoticed.
    node.serve_network();
    EXPECT_TRUE(node.offered.empty()) << c.what;
    EXPECT_TRUE(node.put_records.empty()) << c.what;
    EXPECT_EQ(sql_count(node.store(), "SELECT COUNT(*) FROM nerve_outbox"), 0) << c.what;
  }
}

TEST_F(CardLanesTest, ArchiveRegistrationGoesToTheDirectoryTopicAndTheOutbox) {
  // No key has been given at this point: the registration, unlike the card, goes out without one.
  record_group_archive(node.env.state, group.id);
  ASSERT_EQ(node.offered.size(), 1u);
  EXPECT_EQ(node.offered[0].topic, "crvt3/directory");
  const auto envelope = offered_envelope(0);
  EXPECT_EQ(envelope.envelope_type, core::envelope_type::archive_registration);
  EXPECT_EQ(outbox("archive:" + group.id + ":" + std::to_string(envelope.timestamp)), 1);

  // From here the same id takes the other route. The offer count stays at the 1 left by the first
  // call, and the single neighbour call shows that the first registration never went that way.
  make_private_chat();
  record_group_archive(node.env.state, group.id);
  EXPECT_EQ(node.offered.size(), 1u) << "a private chat is registered through its own record";
  EXPECT_EQ(neighbours->calls(), std::vector<std::string>{"prepare_chat_record " + group.id});
}

TEST_F(CardLanesTest, ActivationNeedsRowAndKeyAndSkipsPlaceholderNames) {
  EXPECT_FALSE(activate_group(node.env.state, group.id)) << "no key";
  EXPECT_TRUE(node.offered.empty());
  EXPECT_FALSE(activate_group(node.env.state, "no-such-group"));

  give_key();
  group.name = "group_ab12";
  // activate_group is given only the id, so the new name has to be in the stored row before the
  // call.
  ASSERT_TRUE(core::upsert_group(node.store(), group));
  EXPECT_TRUE(activate_group(node.env.state, group.id));
  EXPECT_FALSE(core::get_directory_group(node.store(), group.id).value()) << "a placeholder is not listed";
  // One offer, not two: the placeholder name holds back the card as well as the directory entry.
  EXPECT_EQ(node.offered.size(), 1u) << "the registration still goes";
  EXPECT_TRUE(core::is_group_archived(node.store(), group.id).value());

  group.name = "Familia";
  // Storing the real name under the same id and activating again lists the group, so an earlier
  // activation under a placeholder doesn't block it.
  ASSERT_TRUE(core::upsert_group(node.store(), group));
  EXPECT_TRUE(activate_group(node.env.state, group.id));
  EXPECT_EQ(core::get_directory_group(node.store(), group.id).value()->name, "Familia");
}

}  // namespace
}  // namespace corvetail::app
