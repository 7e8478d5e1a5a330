/*
 * Checks how group rows, their keys, archive marks and per-group statistics are written, read and
 * listed over a real store. Most tests write through the store functions, bend the tables with raw
 * SQL into states those functions would not be asked to write, and then read back through the
 * functions again. Reads come wrapped in a result that can fail, and ok() unwraps it, so a missing
 * row (an empty optional) and a failed read stay two different outcomes. The two file-level
 * helpers build a filled group and reduce a listing to its sorted ids.
 */
#include "core/store/groups.hpp"

#include <gtest/gtest.h>

#include "core/store/group_keys.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::keypair_from_seed;
using testing::ok;
using testing::peer;
using testing::peer_id_of;
using testing::proven_group;
using testing::StoreTest;
using testing::text_message;

// Fills the fields with values that differ from empty or zero, apart from created_at when the
// caller leaves it out, so comparing a whole Group after a round trip exposes a column that was
// lost. The name follows the id ("g1" gives "Grupo g1"), which keeps several groups in one test
// apart, and the negative created_at_ns shows that the sign survives storage.
Group group(std::string id, std::int64_t created_at = 0) {
  Group g;
  g.id = std::move(id);
  g.name = "Grupo " + g.id;
  g.description = "descripción";
  g.avatar_cid = "avatar";
  g.creator_peer_id = peer(1);
  g.created_at = created_at;
  g.topic_ids = {"t1", "t2"};
  g.tags = {"fotos"};
  g.member_count = 3;
  g.creator_name = "Ana";
  g.created_at_ns = -7;
  g.name_at_creation = "Grupo de antes";
  return g;
}

// Sorts the ids so a test can check membership without relying on listing order; expected lists
// must therefore be written in sorted order, as {"chat", "g1"} is.
std::vector<std::string> group_ids(const std::vector<Group>& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) out.push_back(g.id);
  std::sort(out.begin(), out.end());
  return out;
}

class Groups : public StoreTest {};

TEST_F(Groups, UpsertReplacesTheRowWhole) {
  auto g = group("g1");
  ASSERT_TRUE(upsert_group(store(), g));
  EXPECT_EQ(ok(get_group(store(), "g1")), std::optional<Group>{g});
  g.member_count = 1;
  g.topic_ids.clear();
  g.name = "nuevo";
  ASSERT_TRUE(upsert_group(store(), g));
  EXPECT_EQ(ok(get_group(store(), "g1")), std::optional<Group>{g});
  // The column is read raw because malformed text also decodes to an empty list, so the read
  // through get_group alone could not tell a stored '[]' from damage.
  EXPECT_EQ(scalar("SELECT topic_ids = '[]' FROM groups WHERE id = 'g1'"), 1);
  EXPECT_EQ(ok(get_group(store(), "missing")), std::nullopt);
}

// A private chat is an ordinary groups row whose id also stands in direct_chats. load_groups
// leaves such rows out and list_all_groups keeps them, so the choice of listing decides whether
// chats appear.
TEST_F(Groups, ListsDecideAboutPrivateChats) {
  ASSERT_TRUE(upsert_group(store(), group("g1")));
  ASSERT_TRUE(upsert_group(store(), group("chat")));
  exec("INSERT INTO direct_chats (chat_id) VALUES ('chat')");
  EXPECT_EQ(group_ids(ok(load_groups(store()))), (std::vector<std::string>{"g1"}));
  EXPECT_EQ(group_ids(ok(list_all_groups(store()))), (std::vector<std::string>{"chat", "g1"}));
}

TEST_F(Groups, MalformedListColumnsReadAsEmpty) {
  ASSERT_TRUE(upsert_group(store(), group("g1")));
  // One column is not JSON at all, the other is a valid array with a number among its strings.
  // Both read as empty: a single wrong element drops the whole list, "x" included.
  exec("UPDATE groups SET topic_ids = 'no es json', tags = '[\"x\", 3]' WHERE id = 'g1'");
  auto g = ok(get_group(store(), "g1"));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->topic_ids.empty());
  EXPECT_TRUE(g->tags.empty());
  exec("UPDATE groups SET topic_ids = '[\"x\"]' WHERE id = 'g1'");
  EXPECT_EQ(ok(get_group(store(), "g1"))->topic_ids, (std::vector<std::string>{"x"}));
  // SQLite keeps text that is not a number even in an integer column. A bad scalar fails the whole
  // read, unlike a bad list, which costs only that list.
  exec("UPDATE groups SET created_at = 'ayer' WHERE id = 'g1'");
  EXPECT_FALSE(get_group(store(), "g1"));
}

TEST_F(Groups, KeyedGroupsLeaveOutKeylessGroupsAndChatsOrderedByCreation) {
  // b goes in before a with the same creation time, so only the tie-break by id can put a first.
  // The keyless group (1) and the chat (0) are older than the rest and would lead the result if
  // they slipped in.
  ASSERT_TRUE(upsert_group(store(), group("b", 10)));
  ASSERT_TRUE(upsert_group(store(), group("a", 10)));
  ASSERT_TRUE(upsert_group(store(), group("early", 5)));
  ASSERT_TRUE(upsert_group(store(), group("keyless", 1)));
  ASSERT_TRUE(upsert_group(store(), group("chat", 0)));
  exec("INSERT INTO direct_chats (chat_id) VALUES ('chat')");
  // The chat gets a key too, so its absence from the result comes from direct_chats and not from a
  // missing key.
  for (const char* id : {"b", "a", "early", "chat"}) ASSERT_TRUE(upsert_group_key(store(), id, "ab", 2));
  auto keyed = ok(list_keyed_groups(store()));
  std::vector<std::string> order;
  for (const auto& k : keyed) order.push_back(k.group.id);
  EXPECT_EQ(order, (std::vector<std::string>{"early", "a", "b"}));
  EXPECT_EQ(keyed.front().key_hex, "ab");
  EXPECT_EQ(keyed.front().key_version, 2);
}

// The one answer to who may act as a group's creator: the creator its row proves, else this
// account when the row names it; nobody for a creator merely named.
TEST_F(Groups, ProvenCreatorAndRowDeletion) {
  const Bytes ana = peer_id_of(keypair_from_seed(1));
  const Bytes eva = peer_id_of(keypair_from_seed(2));
  const Group proven = proven_group("Club", ana);
  // Only the creator is swapped after the group was built for ana, so the row names eva while
  // everything else still belongs to ana's group.
  Group claimed = proven_group("Otro", ana);
  claimed.creator_peer_id = eva;
  Group old = proven_group("Viejo", ana);
  // Without a nanosecond creation time the row proves nobody, and the answer depends on whether
  // the creator it names is the asking account.
  old.created_at_ns = 0;
  for (const auto& g : {proven, claimed, old}) ASSERT_TRUE(upsert_group(store(), g));
  auto g = group("g1");
  g.creator_peer_id.clear();
  ASSERT_TRUE(upsert_group(store(), g));
  // The expected creator has three states: an id when someone may act, empty bytes when the group
  // exists but nobody may, and nullopt when there is no such group.
  struct Case {
    const char* what;
    std::string id;
    Bytes own;
    std::optional<Bytes> creator;
  };
  const Case cases[] = {
      {"a creator the row proves", proven.id, {}, ana},
      {"the same, for another account", proven.id, eva, ana},
      {"a creator the row names without its proof", claimed.id, {}, Bytes{}},
      {"an old group named this account's", old.id, ana, ana},
      {"an old group named another's", old.id, eva, Bytes{}},
      {"a group that names none", "g1", ana, Bytes{}},
      {"no such group", "none", ana, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ok(get_proven_group_creator(store(), c.id, c.own)), c.creator) << c.what;
  ASSERT_TRUE(delete_group_row(store(), "g1"));
  // Deleting an id that is already gone still succeeds, and the three other groups stay.
  ASSERT_TRUE(delete_group_row(store(), "g1"));
  EXPECT_EQ(count_rows("groups"), 3);
}

TEST_F(Groups, MemberCountIsWrittenAloneAndTravelsWithNoAccountChange) {
  auto g = group("g1");
  ASSERT_TRUE(upsert_group(store(), g));
  ASSERT_TRUE(upsert_group_key(store(), "g1", "aa", 1));
  // Clears what the two setup writes recorded, so the count below sees only changes caused by
  // set_group_member_count.
  exec("DELETE FROM acct_changes");
  ASSERT_TRUE(set_group_member_count(store(), "g1", 7));
  g.member_count = 7;
  EXPECT_EQ(ok(get_group(store(), "g1")), std::optional<Group>{g}) << "only the count changed";
  EXPECT_EQ(count_rows("acct_changes"), 0);
  // A count for a group that is not stored succeeds without creating a row, so a late update
  // cannot bring a group back.
  EXPECT_TRUE(set_group_member_count(store(), "left meanwhile", 2));
  EXPECT_EQ(count_rows("groups"), 1);
}

TEST_F(Groups, ArchiveKeepsTheFirstRequester) {
  EXPECT_FALSE(ok(is_group_archived(store(), "g1")));
  ASSERT_TRUE(archive_group(store(), "g1", "primero"));
  // The second request succeeds as well but leaves the first requester in place.
  ASSERT_TRUE(archive_group(store(), "g1", "segundo"));
  EXPECT_TRUE(ok(is_group_archived(store(), "g1")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM archived_groups WHERE requested_by = 'primero'"), 1);
  exec("DROP TABLE archived_groups");
  EXPECT_FALSE(is_group_archived(store(), "g1").has_value());  // an error, not "not archived"
}

TEST_F(Groups, StatisticsReadAndRebuild) {
  EXPECT_EQ(ok(get_group_stats(store(), "g")), (GroupStats{0, 0}));
  auto m = text_message("g", "a", 1, 1);
  m.media_size = 7;
  ASSERT_TRUE(insert_message(store(), m));
  // The same message goes in again under another id, so group g holds two messages of 7 bytes
  // each, while h gets one without media.
  m.id = "b";
  ASSERT_TRUE(insert_message(store(), m));
  ASSERT_TRUE(insert_message(store(), text_message("h", "c", 1, 1)));
  // With no WHERE this damages the counters of both groups. The negative count reads as 0, while
  // the size of 99 is returned as stored.
  exec("UPDATE group_stats SET message_count = -4, total_size = 99");
  EXPECT_EQ(ok(get_group_stats(store(), "g")), (GroupStats{0, 99}));
  // The result counts groups, 2 here, and not the 3 messages. Totals are worked out afresh from
  // the messages, so g returns to 2 messages and 7 + 7 = 14 bytes.
  EXPECT_EQ(ok(rebuild_group_stats(store())), 2);
  EXPECT_EQ(ok(get_group_stats(store(), "g")), (GroupStats{2, 14}));
  EXPECT_EQ(ok(get_group_stats(store(), "h")), (GroupStats{1, 0}));
}

}  // namespace
}  // namespace corvetail::core
