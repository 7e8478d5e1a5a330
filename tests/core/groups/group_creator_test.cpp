// Who created a group, as the group's id proves it, against ids and records made outside our code.
#include "core/groups/group_creator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

#include "core/identity/group_id.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// A missing file is recorded as a failure and gives an empty object, so that the parser is not run
// on a stream that did not open.
nlohmann::json vectors() {
  std::ifstream file(support::test_data_dir() + "/groups/creator_proof_vectors.json");
  EXPECT_TRUE(file) << "tests/data/groups/creator_proof_vectors.json is missing";
  return file ? nlohmann::json::parse(file) : nlohmann::json::object();
}

// The same seed byte gives the same Ed25519 key and so the same peer id, which lets tests name
// stable, distinct peers by a small number.
Bytes peer_of_seed(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret{};
  secret.fill(seed);
  return p2p::PeerId::from_public_key(p2p::Keypair::ed25519_from_bytes(secret).public_key()).to_bytes();
}

TEST(GroupCreator, IdsMadeOutsideFromNameCreatorAndInstant) {
  const auto cases = vectors()["group_ids"];
  // Without this check an absent or empty list would let the loop pass without testing anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& v : cases) {
    const Bytes peer = hex_decode(v["creator_peer_id"].get<std::string>()).value();
    auto creator = p2p::PeerId::from_bytes(peer);
    ASSERT_TRUE(creator);
    EXPECT_EQ(group_id_at(v["name"].get<std::string>(), *creator, v["created_at_ns"].get<std::int64_t>()),
              v["group_id"]);
    // Sets the id and the three values it is made from, and leaves the current name unset: the
    // proof has to rest on name_at_creation.
    Group group;
    group.id = v["group_id"];
    group.creator_peer_id = peer;
    group.created_at_ns = v["created_at_ns"];
    group.name_at_creation = v["name"];
    EXPECT_TRUE(creator_proven(group)) << v["name"];
  }
}

// The new fields as protoc writes them, and a record of an earlier version, which reads as it
// always did and proves nothing.
TEST(GroupCreator, RecordsWithAndWithoutWhatProvesTheCreator) {
  const auto all = vectors();
  const auto& record = all["record"];
  const auto& made = all["group_ids"][0];
  const Bytes carried = hex_decode(record["with_origin"].get<std::string>()).value();
  const Bytes earlier = hex_decode(record["without_origin"].get<std::string>()).value();

  auto with_origin = decode_group(carried);
  ASSERT_TRUE(with_origin);
  EXPECT_EQ(with_origin->name, record["renamed_to"]);
  EXPECT_EQ(with_origin->name_at_creation, made["name"]);
  EXPECT_EQ(with_origin->created_at_ns, made["created_at_ns"].get<std::int64_t>());
  EXPECT_TRUE(creator_proven(*with_origin)) << "the name at creation proves it, not the name it has now";
  // Encoding must give back the very bytes protoc wrote, so the field numbers, types and order of
  // the new fields are pinned along with their values.
  EXPECT_EQ(encode_group(*with_origin), carried);

  auto without = decode_group(earlier);
  ASSERT_TRUE(without);
  // The two records are expected to differ in the instant and the name at creation alone, so
  // clearing those in the decoded newer record must give the older one exactly.
  Group expected = *with_origin;
  expected.created_at_ns = 0;
  expected.name_at_creation.clear();
  EXPECT_EQ(*without, expected);
  EXPECT_EQ(without->member_count, record["member_count"].get<std::uint32_t>());
  EXPECT_FALSE(creator_proven(*without));
  // This holds only if an instant of 0 and an empty name are left out of the encoding instead of
  // being written as empty fields.
  EXPECT_EQ(encode_group(*without), earlier) << "a record without them is written as earlier versions wrote it";
}

// Any member can cut the creator's id after its first four bytes, a well-formed peer id still,
// and move those bytes into the name: the id hashes the same bytes. Such a record names a
// creator nobody holds a key for; it proves nothing, and a row that took it in an earlier run
// gives way to the true record, which nothing replaces.
TEST(GroupCreator, TheTailOfACreatorsIdProvesNothing) {
  const auto all = vectors();
  const auto& forgery = all["forged"];
  // The forgery says by index which of the outside ids it imitates; the true record is built from
  // that same entry.
  const auto& made = all["group_ids"][forgery["of"].get<std::size_t>()];
  Group truth;
  truth.id = made["group_id"];
  truth.name_at_creation = made["name"];
  truth.creator_peer_id = hex_decode(made["creator_peer_id"].get<std::string>()).value();
  truth.created_at_ns = made["created_at_ns"];
  truth.creator_name = "Ana";
  Group forged = truth;
  // The forged name is stored as hex because it ends in raw bytes taken from a peer id, which need
  // not be text; it is then assigned byte by byte.
  const Bytes name = hex_decode(forgery["name_at_creation_hex"].get<std::string>()).value();
  forged.name_at_creation.assign(name.begin(), name.end());
  forged.creator_peer_id = hex_decode(forgery["creator_peer_id"].get<std::string>()).value();
  forged.created_at_ns = forgery["created_at_ns"];
  forged.creator_name = "Mallory";
  ASSERT_EQ(forgery["group_id"], truth.id);

  auto tail = p2p::PeerId::from_bytes(forged.creator_peer_id);
  // An Ed25519 peer id is 38 bytes, 00 24 08 01 12 20 and then the 32-byte key. Without its first
  // four bytes it begins with 12 20, the prefix of a 32-byte SHA-256 multihash, so the remaining
  // 34 bytes also parse as a peer id.
  ASSERT_TRUE(tail) << "the tail reads as a peer id";
  // The forged parts hash to the true id, so comparing ids cannot tell the two records apart;
  // creator_proven has to reject this creator on other grounds.
  EXPECT_EQ(group_id_at(forged.name_at_creation, *tail, forged.created_at_ns), truth.id);
  EXPECT_FALSE(creator_proven(forged));
  EXPECT_TRUE(proven_creator(forged).empty());

  Group link_join;
  link_join.id = truth.id;
  EXPECT_FALSE(take_proven_creator(link_join, forged)) << "a row that proves nothing yet does not take it";
  EXPECT_TRUE(link_join.creator_peer_id.empty());
  // The next checks work on one row in sequence: the true record must first displace the forged
  // creator, and the forged record, offered again, must then leave the row as it is.
  Group poisoned = forged;
  EXPECT_TRUE(take_proven_creator(poisoned, truth)) << "a row that took it gives way to the true record";
  EXPECT_EQ(poisoned.creator_peer_id, truth.creator_peer_id);
  EXPECT_EQ(poisoned.name_at_creation, truth.name_at_creation);
  EXPECT_EQ(poisoned.creator_name, "Ana");
  EXPECT_FALSE(take_proven_creator(poisoned, forged)) << "and keeps it";
  EXPECT_EQ(poisoned.creator_peer_id, truth.creator_peer_id);
}

TEST(GroupCreator, WhatProvesACreatorAndWhatDoesNot) {
  const Bytes ana = peer_of_seed(1);
  const Bytes eva = peer_of_seed(2);
  const std::int64_t instant = 1'767'225'600'123'456'789;
  Group made;
  // The id is fixed here from name, creator and instant. A case that alters one of these
  // afterwards no longer matches it, while changing the current name has no effect on the proof.
  made.id = group_id_at("Club", *p2p::PeerId::from_bytes(ana), instant);
  made.name = "Club";
  made.name_at_creation = "Club";
  made.creator_peer_id = ana;
  made.created_at_ns = instant;
  struct Case {
    const char* what;
    std::function<void(Group&)> change;
    // Passed to proven_creator as the account whose own store is being read; empty when the case
    // has no such account.
    Bytes own_account;
    bool proven;     // by the id, to anyone
    Bytes believed;  // by this node
  };
  // An unproven creator is believed only when it equals own_account: with the instant cleared, ana
  // is believed for account ana but not for account eva. A proven creator is believed whatever the
  // account is. Bytes(38, 7) has the length of an Ed25519 peer id without being one, so malformed
  // ids must give false and not an error.
  const Case cases[] = {
      {"the true creator", [](Group&) {}, {}, true, ana},
      {"the true creator, whatever the group is called now", [](Group& g) { g.name = "Otro"; }, {}, true, ana},
      {"another peer id", [&](Group& g) { g.creator_peer_id = eva; }, {}, false, {}},
      {"another name", [](Group& g) { g.name_at_creation = "club"; }, {}, false, {}},
      {"another instant", [](Group& g) { g.created_at_ns += 1; }, {}, false, {}},
      {"no instant", [](Group& g) { g.created_at_ns = 0; }, {}, false, {}},
      {"no creator", [](Group& g) { g.creator_peer_id.clear(); }, {}, false, {}},
      {"a creator that is no peer id", [](Group& g) { g.creator_peer_id = Bytes(38, 7); }, {}, false, {}},
      {"the true creator under another id", [](Group& g) { g.id = "3207e57f583889f8351043e6792b14e0"; }, {}, false,
       {}},
      {"this account, named without proof in its own store", [](Group& g) { g.created_at_ns = 0; }, ana, false, ana},
      {"another account named without proof", [&](Group& g) { g.created_at_ns = 0; }, eva, false, {}},
      {"a proven creator other than this account", [](Group&) {}, eva, true, ana},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so alterations do not build up from one case to the next.
    Group group = made;
    c.change(group);
    EXPECT_EQ(creator_proven(group), c.proven) << c.what;
    EXPECT_EQ(proven_creator(group, c.own_account), c.believed) << c.what;
  }
}

TEST(GroupCreator, OnlyAProofReplacesACreatorOrEntersFromElsewhere) {
  const Bytes ana = peer_of_seed(1);
  const Bytes mallory = peer_of_seed(3);
  const std::int64_t instant = 1'700'000'000'000'000'001;
  Group proven;
  proven.id = group_id_at("Club", *p2p::PeerId::from_bytes(ana), instant);
  proven.name_at_creation = "Club";
  proven.creator_peer_id = ana;
  proven.creator_name = "Ana";
  proven.created_at_ns = instant;
  // The id was made with ana's peer id, so putting mallory in her place breaks the proof although
  // the instant and the name are the true ones.
  Group claimed = proven;  // a member's card naming itself, with the instant and name it read
  claimed.creator_peer_id = mallory;
  claimed.creator_name = "Mallory";

  // The order matters: the claim is tried on an empty row, then the proof fills it, then the claim
  // is tried again on the row that is now proven.
  Group stored;
  stored.id = proven.id;
  EXPECT_FALSE(take_proven_creator(stored, claimed)) << "a claim never fills an empty creator";
  EXPECT_TRUE(stored.creator_peer_id.empty());
  EXPECT_TRUE(take_proven_creator(stored, proven));
  EXPECT_EQ(stored.creator_peer_id, ana);
  EXPECT_EQ(stored.creator_name, "Ana");
  EXPECT_FALSE(take_proven_creator(stored, claimed)) << "nor replaces a proven one";
  EXPECT_EQ(stored.creator_peer_id, ana);

  Group taken_on_trust = claimed;  // what an earlier version kept from that card
  // With no instant this row cannot prove its creator, which is what allows the proof to displace
  // it.
  taken_on_trust.created_at_ns = 0;
  EXPECT_TRUE(take_proven_creator(taken_on_trust, proven)) << "a proof replaces a claim kept on trust";
  EXPECT_EQ(taken_on_trust.creator_peer_id, ana);
  EXPECT_EQ(taken_on_trust.creator_name, "Ana");
  // The proven record here carries no creator name. The merge must still clear the old one, or
  // ana's id would be shown under the name Mallory.
  Group nameless = proven;
  nameless.creator_name.clear();
  Group other_named = claimed;
  other_named.created_at_ns = 0;
  EXPECT_TRUE(take_proven_creator(other_named, nameless));
  EXPECT_EQ(other_named.creator_name, "") << "the claimant's name goes with the claimant";

  Group of_another = proven;
  of_another.id = "otro";
  Group other_group;
  other_group.id = "otro-mas";
  EXPECT_FALSE(take_proven_creator(other_group, of_another)) << "a proof of another group says nothing here";

  Group arriving = claimed;
  // Creator, creator's name and instant are cleared together, so no half of a failed proof stays
  // behind for later code to read.
  drop_unproven_creator(arriving);
  EXPECT_TRUE(arriving.creator_peer_id.empty());
  EXPECT_TRUE(arriving.creator_name.empty());
  EXPECT_EQ(arriving.created_at_ns, 0);
  // The same unproven claim survives when the account passed in is the creator it names, the
  // exception proven_creator also makes.
  Group own = claimed;
  own.created_at_ns = 0;
  drop_unproven_creator(own, mallory);
  EXPECT_EQ(own.creator_peer_id, mallory) << "this account named in its own account state stays";
  // A proven record must pass through untouched, which is why the whole group is compared and not
  // just its creator.
  Group kept = proven;
  drop_unproven_creator(kept);
  EXPECT_EQ(kept, proven);
}

}  // namespace
}  // namespace corvetail::core
