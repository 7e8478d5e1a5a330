// The peers that proved a group's key: each once per group with its latest time, standing for
// the key the group holds now and gone once the key moves on, at most kGroupKeyProofsKept a
// group with the one proven longest ago making room, and among the group's key holders.
#include "core/store/group_key_proofs.hpp"

#include <gtest/gtest.h>

#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::StoreTest;

using GroupKeyProofs = StoreTest;

// One peer's proof recorded; whether it was news.
bool prove(SqliteStore& store, std::string_view group_id, std::string peer, std::uint32_t version, std::int64_t at) {
  const KeyProof proof{std::move(peer), at};
  return record_group_key_proofs(store, group_id, std::span(&proof, 1), version).value() == 1;
}

TEST_F(GroupKeyProofs, AProofStandsForTheKeyTheGroupHoldsNow) {
  EXPECT_TRUE(prove(store(), "g", "lectora", 1, 10));
  EXPECT_TRUE(group_key_provers(store(), "g").value().empty()) << "a group without a key: nobody";
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 1));
  EXPECT_EQ(group_key_provers(store(), "g").value(), std::vector<std::string>{"lectora"});

  EXPECT_FALSE(prove(store(), "g", "lectora", 1, 5)) << "known: no news";
  EXPECT_EQ(scalar("SELECT proved_at FROM group_key_proofs WHERE peer = 'lectora'"), 10) << "the later time kept";
  EXPECT_TRUE(prove(store(), "h", "lectora", 1, 10)) << "groups apart";

  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'b'), 2));
  EXPECT_TRUE(group_key_provers(store(), "g").value().empty()) << "the key moved on";
  EXPECT_TRUE(prove(store(), "g", "otra", 2, 20));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE group_id = 'g'"), 1) << "the earlier key's proofs went";
  EXPECT_EQ(group_key_provers(store(), "g").value(), std::vector<std::string>{"otra"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE group_id = 'h'"), 1);
}

TEST_F(GroupKeyProofs, AFullGroupMakesRoomWithTheOneProvenLongestAgo) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
       std::to_string(kGroupKeyProofsKept) +
       ") INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at) SELECT 'g', 'p' || i, 1, 100 + i FROM n");
  EXPECT_TRUE(prove(store(), "g", "nueva", 1, 50));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE group_id = 'g'"), kGroupKeyProofsKept);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer IN ('p0', 'nueva')"), 1) << "p0 gave way";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer = 'nueva'"), 1) << "a newcomer never goes at once";
}

// A reader who never wrote is a key holder by its proof, for the ties of its member row and the
// catch-ups that ask the group's members.
TEST_F(GroupKeyProofs, AProverIsAKeyHolder) {
  const auto reader = p2p::PeerId::random();
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 3));
  ASSERT_TRUE(prove(store(), "g", reader.to_base58(), 3, 10));
  ASSERT_TRUE(prove(store(), "g", "no es un id", 3, 10));
  EXPECT_EQ(group_key_holders(store(), "g").value(), std::set<Bytes>{reader.to_bytes()});
}

}  // namespace
}  // namespace corvetail::core
