// The peers that proved a group's key: each once per group with its latest time, standing for
// the key the group holds now and, a month at most, for the one before; at most
// kGroupKeyProofsKept a group, fresh ids never pushing out a reader proven before them; and among
// the group's key holders.
#include "core/store/group_key_proofs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/group_keys.hpp"
#include "core/store/group_members.hpp"
#include "core/store/store_clock.hpp"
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
  EXPECT_EQ(held_group_key_proofs(store(), "g").value().proofs, (std::vector<KeyProof>{{"lectora", 10}}));
}

// Once the group's key moves on, a reader can prove only the new key. One who proved the earlier
// key within the month before keeps counting, a month from that proof, as a reader away across
// the change does until it asks again; a proof older than that counts no more and goes at the next
// recording. Another device takes in only proofs of the key it holds, so only those go to it.
TEST_F(GroupKeyProofs, AtAKeyChangeAReaderWhoProvedTheEarlierKeyCountsForAMonth) {
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t now = store_now_seconds();
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 1));
  struct Case {
    const char* peer;
    std::uint32_t version;
    std::int64_t proved_at;
    bool counts;  // once the key moved on to version 2
  };
  const Case cases[] = {
      {"ayer", 1, now - kDay, true},
      {"hace-29-dias", 1, now - 29 * kDay, true},
      {"hace-31-dias", 1, now - 31 * kDay, false},
      {"con-la-nueva", 2, now - kDay, true},
  };
  for (const auto& c : cases) ASSERT_TRUE(prove(store(), "g", c.peer, c.version, c.proved_at)) << c.peer;
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'b'), 2));
  std::vector<std::string> counting;
  for (const auto& c : cases) {
    EXPECT_EQ(proved_group_key(store(), "g", c.peer).value(), c.counts) << c.peer;
    if (c.counts) counting.push_back(c.peer);
  }
  std::ranges::sort(counting);
  EXPECT_EQ(group_key_provers(store(), "g").value(), counting);
  EXPECT_EQ(held_group_key_proofs(store(), "g").value().proofs, (std::vector<KeyProof>{{"con-la-nueva", now - kDay}}))
      << "only proofs of the key held go to another device";

  EXPECT_TRUE(prove(store(), "g", "ayer", 2, now)) << "the reader back, with the new key: news";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer = 'hace-31-dias'"), 0) << "gone";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer = 'hace-29-dias'"), 1) << "still counting";
  EXPECT_FALSE(prove(store(), "g", "ayer", 1, now + 1)) << "a proof of a key older than it proved: nothing new";
  EXPECT_EQ(scalar("SELECT key_version FROM group_key_proofs WHERE peer = 'ayer'"), 2);
}

// A full group makes room for a newcomer with a proof of an earlier key, else one not renewed for
// a month (the longest ago first of either), else the newcomer that came latest before it: so
// fresh ids by the thousand push out only each other, and every reader proven before them stays,
// however long ago it last read within the month.
TEST_F(GroupKeyProofs, AFullGroupMakesRoomWithoutPushingOutAReaderProvenBefore) {
  constexpr std::int64_t kDay = 86'400;
  const std::int64_t now = store_now_seconds();
  ASSERT_TRUE(upsert_group_key(store(), "g", std::string(64, 'a'), 2));
  struct Case {
    const char* what;
    std::string arrange;  // SQL run on the full group before the newcomer comes
    std::string gives_way;
  };
  const Case cases[] = {
      {"readers who keep reading: the one that came latest", "", "p255"},
      {"of two proofs of an earlier key, the one made longest ago",
       "UPDATE group_key_proofs SET key_version = 1 WHERE peer IN ('p9', 'p7')", "p7"},
      {"a proof not renewed for a month",
       "UPDATE group_key_proofs SET proved_at = " + std::to_string(now - 31 * kDay) + " WHERE peer = 'p12'", "p12"},
      {"an earlier key's before one not renewed",
       "UPDATE group_key_proofs SET proved_at = " + std::to_string(now - 40 * kDay) +
           " WHERE peer = 'p3'; UPDATE group_key_proofs SET key_version = 1 WHERE peer = 'p200'",
       "p200"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM group_key_proofs");
    // p0 came first and read longest ago, each reader within the last hour.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
         std::to_string(kGroupKeyProofsKept) +
         ") INSERT INTO group_key_proofs (group_id, peer, key_version, proved_at, arrival) SELECT 'g', 'p' || i, 2, " +
         std::to_string(now - kGroupKeyProofsKept) + " + i, i + 1 FROM n");
    if (!c.arrange.empty()) exec(c.arrange);
    EXPECT_TRUE(prove(store(), "g", "nueva", 2, now)) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE group_id = 'g'"), kGroupKeyProofsKept) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer = '" + c.gives_way + "'"), 0) << c.what;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer = 'nueva'"), 1)
        << c.what << ": a newcomer never goes at once";
  }

  exec("DELETE FROM group_key_proofs");
  std::vector<KeyProof> readers, fresh;
  for (int n = 0; n < 200; ++n) readers.push_back({"lector" + std::to_string(n), now - 20 * kDay + n});
  fresh.push_back({"lectora-al-dia", now});  // in the same second as the flood, just before it
  for (int n = 0; n < 5000; ++n) fresh.push_back({"fresco" + std::to_string(n), now});
  ASSERT_TRUE(record_group_key_proofs(store(), "g", readers, 2));
  ASSERT_TRUE(record_group_key_proofs(store(), "g", fresh, 2));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE peer LIKE 'lector%'"), 201)
      << "5,000 fresh ids push out no reader who read within the month";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM group_key_proofs WHERE group_id = 'g'"), kGroupKeyProofsKept);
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
