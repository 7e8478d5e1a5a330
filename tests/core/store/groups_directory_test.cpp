/*
 * Checks how records of one group from several sources merge into a single directory entry. An
 * incoming record passes through the name rule first, where a placeholder name cannot change an
 * existing entry, and then through the creator rules, where the first creator named stays unless a
 * later record proves its own through the group's id. Further tests cover the repair that copies
 * names between the directory and groups tables, the range check on media counts, and the
 * length-framed list encoding. Tests with an update depend on the order of their upserts, since
 * each one is judged against what is already stored.
 */
#include "core/store/groups_directory.hpp"

#include <gtest/gtest.h>

#include "core/store/groups.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using testing::peer;
using testing::StoreTest;

// Fills the fields the merge rules treat differently. Description and creator name are the same in
// each entry built here, so a test overrides them when it must see which side survived.
Group entry(std::string id, std::string name, std::uint8_t creator = 1, std::uint32_t members = 5) {
  Group g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.description = "desc";
  g.creator_peer_id = peer(creator);
  g.member_count = members;
  g.creator_name = "creador";
  return g;
}

// A placeholder starts with "grupo_" or "group_" in lower case and is shorter than 20 bytes in
// all. The prefix takes 6 bytes, so 13 more make 19 and pass, while 14 more make 20 and count as a
// real name.
TEST(PlaceholderGroupName, ByteTest) {
  EXPECT_TRUE(is_placeholder_group_name("grupo_abcd"));
  EXPECT_TRUE(is_placeholder_group_name("group_" + std::string(13, 'x')));  // 19 bytes
  EXPECT_FALSE(is_placeholder_group_name("grupo_" + std::string(14, 'x')));  // 20 bytes
  EXPECT_FALSE(is_placeholder_group_name("Grupo_abcd"));
  EXPECT_FALSE(is_placeholder_group_name("grupoXabcd"));
  EXPECT_FALSE(is_placeholder_group_name(""));
}

class Directory : public StoreTest {
 protected:
  // A missing entry marks the test failed and yields a default Group, so the caller's comparisons
  // still run instead of reading an empty optional.
  Group stored(const std::string& id) {
    auto g = ok(get_directory_group(store(), id));
    EXPECT_TRUE(g);
    return g.value_or(Group{});
  }
};

TEST_F(Directory, PlaceholderNameNeverOverwritesAnEntry) {
  const auto original = entry("g1", "Fotos del viaje");
  ASSERT_TRUE(upsert_directory_group(store(), original));
  auto placeholder = entry("g1", "group_abcd", 2, 50);
  placeholder.description = "otra";
  // The whole record is dropped, not just its name: the larger member count of 50 and the new
  // description are lost too. Under the unused id g2 the same record is stored as it is, because
  // there is nothing to protect.
  ASSERT_TRUE(upsert_directory_group(store(), placeholder));
  EXPECT_EQ(stored("g1"), original);
  placeholder.id = "g2";
  ASSERT_TRUE(upsert_directory_group(store(), placeholder));
  EXPECT_EQ(stored("g2"), placeholder);
}

TEST_F(Directory, ProperNameKeepsFirstCreatorAndLargestMemberCount) {
  ASSERT_TRUE(upsert_directory_group(store(), entry("g1", "Viaje", 1, 10)));
  auto other = entry("g1", "grupo_" + std::string(14, 'x'), 2, 4);  // 20 bytes: a proper name
  other.description = "nueva";
  other.creator_name = "intruso";
  // Each field follows its own rule: name and description come from the newest record, creator and
  // creator name from the first, and the member count is the larger of 10 and 4.
  ASSERT_TRUE(upsert_directory_group(store(), other));
  const auto g = stored("g1");
  EXPECT_EQ(g.name, other.name);
  EXPECT_EQ(g.description, "nueva");
  EXPECT_EQ(g.creator_peer_id, peer(1));
  EXPECT_EQ(g.creator_name, "creador");
  EXPECT_EQ(g.member_count, 10u);

  // The creator matches the stored one, so this record may change the creator's name. Its 12
  // members also exceed the stored 10.
  auto same_creator = entry("g1", "Viaje", 1, 12);
  same_creator.creator_name = "Ana";
  ASSERT_TRUE(upsert_directory_group(store(), same_creator));
  EXPECT_EQ(stored("g1").creator_name, "Ana");
  EXPECT_EQ(stored("g1").member_count, 12u);

  // An empty creator counts as none named yet, so the next record supplies both the creator and
  // the creator's name.
  exec("UPDATE directory SET creator_peer_id = x'' WHERE id = 'g1'");
  ASSERT_TRUE(upsert_directory_group(store(), other));
  EXPECT_EQ(stored("g1").creator_peer_id, peer(2));
  EXPECT_EQ(stored("g1").creator_name, "intruso");
}

// The first creator an entry named stays, with what came to prove it, unless an entry proves its
// own: a member's card naming itself listed first gives way to the one the group's id proves.
TEST_F(Directory, AProvenCreatorReplacesTheOneListedFirst) {
  const Bytes ana = testing::peer_id_of(testing::keypair_from_seed(1));
  Group proven = testing::proven_group("Viaje", ana);
  proven.creator_name = "Ana";
  // Same id and creation time as the proven record, with only the creator changed, so the id does
  // not bear this one out.
  Group claimed = proven;
  claimed.creator_peer_id = peer(2);
  claimed.creator_name = "intrusa";
  ASSERT_TRUE(upsert_directory_group(store(), claimed));
  Group unproven = proven;
  // The creation time is part of what the id proves. Without it the record names the right creator
  // but is only one more claim, and the first claim stays.
  unproven.created_at_ns = 0;
  ASSERT_TRUE(upsert_directory_group(store(), unproven));
  EXPECT_EQ(stored(proven.id).creator_peer_id, peer(2)) << "a second claim changes nothing";
  ASSERT_TRUE(upsert_directory_group(store(), proven));
  EXPECT_EQ(stored(proven.id), proven);
  ASSERT_TRUE(upsert_directory_group(store(), claimed));
  EXPECT_EQ(stored(proven.id).creator_peer_id, ana) << "nor does a claim after the proof";
  EXPECT_EQ(stored(proven.id).creator_name, "Ana");
}

// A proven creator is there for good: a second "proof" can only be a forgery, such as the tail of
// the creator's id with the cut bytes moved into the name. An entry that took such a forgery
// in an earlier run gives way to the true proof. Its name changes only with a proof of it.
TEST_F(Directory, AProvenCreatorStaysForGood) {
  const Bytes ana = testing::peer_id_of(testing::keypair_from_seed(1));
  Group proven = testing::proven_group("Viaje", ana);
  proven.creator_name = "Ana";
  const Group forged = testing::tail_forgery(proven);
  ASSERT_TRUE(upsert_directory_group(store(), proven));
  ASSERT_TRUE(upsert_directory_group(store(), forged));
  EXPECT_EQ(stored(proven.id), proven) << "a forged proof does not replace the true one";

  Group renamed = proven;
  renamed.creator_name = "Mallory";
  // One nanosecond is enough to break the proof. The record still names the true creator, but
  // neither its creator name nor its creation time is taken.
  renamed.created_at_ns += 1;
  ASSERT_TRUE(upsert_directory_group(store(), renamed));
  EXPECT_EQ(stored(proven.id).creator_name, "Ana") << "an entry that proves nothing names no proven creator";
  EXPECT_EQ(stored(proven.id).created_at_ns, proven.created_at_ns);
  renamed = proven;
  renamed.creator_name = "Ana María";
  ASSERT_TRUE(upsert_directory_group(store(), renamed));
  EXPECT_EQ(stored(proven.id).creator_name, "Ana María") << "one that proves the creator does";

  Group other_truth = testing::proven_group("Otro", ana);
  other_truth.creator_name = "Ana";
  // Nothing is stored under this id yet, so the forged record is taken. The ASSERT_EQ after it
  // makes sure of that; otherwise the last check would pass without any replacement having
  // happened.
  ASSERT_TRUE(upsert_directory_group(store(), testing::tail_forgery(other_truth)));
  ASSERT_EQ(stored(other_truth.id).creator_peer_id, testing::tail_forgery(other_truth).creator_peer_id);
  ASSERT_TRUE(upsert_directory_group(store(), other_truth));
  EXPECT_EQ(stored(other_truth.id), other_truth) << "a forgery listed in an earlier run gives way to the proof";
}

TEST_F(Directory, ListCountAndLookup) {
  ASSERT_TRUE(upsert_directory_group(store(), entry("a", "A")));
  ASSERT_TRUE(upsert_directory_group(store(), entry("b", "B")));
  EXPECT_EQ(ok(count_directory_groups(store())), 2);
  EXPECT_EQ(ok(list_directory_groups(store())).size(), 2u);
  // An id that is not listed is a successful read with no value, not an error.
  EXPECT_EQ(ok(get_directory_group(store(), "c")), std::nullopt);
}

TEST_F(Directory, RepairReplacesPlaceholderNamesBothWays) {
  // The repair matches "Grupo_abc" although is_placeholder_group_name, which minds case, would not
  // call such a name a placeholder.
  ASSERT_TRUE(upsert_directory_group(store(), entry("d1", "Grupo_abc")));  // LIKE ignores case
  ASSERT_TRUE(upsert_group(store(), entry("d1", "Nombre real")));
  ASSERT_TRUE(upsert_directory_group(store(), entry("d2", "grupo_x")));
  ASSERT_TRUE(upsert_group(store(), entry("d2", "")));  // an empty groups name also replaces it
  // The other direction: the directory has the real name and the groups row a placeholder. The row
  // takes the name and creator name "Luz", but keeps its own description, as the directory's is
  // empty.
  auto from_directory = entry("g1", "Club de lectura");
  from_directory.description = "";
  from_directory.creator_name = "Luz";
  ASSERT_TRUE(upsert_directory_group(store(), from_directory));
  auto placeholder_group = entry("g1", "group_1");
  placeholder_group.description = "propia";
  ASSERT_TRUE(upsert_group(store(), placeholder_group));
  ASSERT_TRUE(upsert_directory_group(store(), entry("g2", "grupo_vacio")));
  exec("UPDATE directory SET name = '' WHERE id = 'g2'");
  ASSERT_TRUE(upsert_group(store(), entry("g2", "grupo_2")));

  // Counts the rows changed in both tables: d1 and d2 in the directory and g1 in groups. g2 stays
  // as it was and is not counted.
  EXPECT_EQ(ok(repair_directory_names(store())), 3);
  EXPECT_EQ(ok(get_directory_group(store(), "d1"))->name, "Nombre real");
  EXPECT_EQ(ok(get_directory_group(store(), "d2"))->name, "");
  const auto repaired = ok(get_group(store(), "g1"));
  EXPECT_EQ(repaired->name, "Club de lectura");
  EXPECT_EQ(repaired->description, "propia");
  EXPECT_EQ(repaired->creator_name, "Luz");
  EXPECT_EQ(ok(get_group(store(), "g2"))->name, "grupo_2");  // an empty directory name never replaces
}

TEST_F(Directory, MediaStatsOutsideTheU32RangeFailTheRead) {
  exec("INSERT INTO directory_media_stats (group_id, photo_count, video_count, media_new_7d) VALUES ('g', 1, 2, 3)");
  EXPECT_EQ(ok(list_directory_media_stats(store())),
            (std::map<std::string, DirectoryMediaStats>{{"g", DirectoryMediaStats{1, 2, 3}}}));
  // 4294967296 is 2^32, one more than a u32 holds. SQLite stores it without complaint, so the read
  // has to refuse it; a plain cast would turn it into 0, and the -1 below into 4294967295.
  exec("UPDATE directory_media_stats SET video_count = 4294967296");
  EXPECT_FALSE(list_directory_media_stats(store()));
  exec("UPDATE directory_media_stats SET video_count = -1");
  EXPECT_FALSE(list_directory_media_stats(store()));
}

TEST(EncodeGroupList, FramesEachEncodingWithItsBigEndianLength) {
  Group g;
  g.id = "g";
  // The long name brings the encoding to 300 bytes, which needs two length bytes and so shows
  // their order: 300 = 1 * 256 + 44, or 01 2C. With the 4-byte prefix that makes 304, and two
  // groups make 608. No count precedes the list, so an empty one encodes to nothing.
  g.name = std::string(294, 'n');
  ASSERT_EQ(encode_group(g).size(), 300u);
  const auto framed = encode_group_list({g});
  ASSERT_EQ(framed.size(), 304u);
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
  EXPECT_EQ(Bytes(framed.begin() + 4, framed.end()), encode_group(g));
  EXPECT_TRUE(encode_group_list({}).empty());
  EXPECT_EQ(encode_group_list({g, g}).size(), 608u);
}

}  // namespace
}  // namespace corvetail::core
