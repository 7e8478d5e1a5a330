/*
 * Applies groups and chat links to a local store that may already hold its own version of them,
 * and checks what the merge keeps. Each test prepares rows with SQL or a store call, runs one of
 * the two apply functions, then compares both the returned outcome and the tables. For groups,
 * local data wins and gaps are filled in. For links, a used or revoked flag set on either side
 * stays set, and a link that dies takes its pending requests with it.
 */
#include "core/store/account_apply.hpp"

#include <gtest/gtest.h>

#include "core/store/group_deletions.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/store_clock.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/core/store/store_queries.hpp"

namespace corvetail::core::testing {
namespace {

// Every field a merge can complete has a non-empty value here, so an unchanged column in a test
// means that the stored value won and not that nothing was offered.
Group apply_group(std::string id, std::string name = "Amigos") {
  Group g;
  g.id = std::move(id);
  g.name = std::move(name);
  g.description = "desc";
  g.avatar_cid = "avatar";
  g.creator_peer_id = peer(1);
  g.created_at = 100;
  g.topic_ids = {"t1"};
  g.tags = {"a", "b"};
  g.member_count = 7;
  g.creator_name = "Ana";
  return g;
}

class AcctApplyGroupTest : public StoreTest {
 protected:
  // The row must exist, since the columns are read without a further check. Bind positions count
  // from 1 and columns from 0, in the order of the SELECT. The creator's peer id is not read back,
  // so comparing a whole Group with this result would not work.
  Group read(const std::string& id) {
    Group g;
    auto reader = store().acquire_read_connection();
    auto statement = reader->prepare(
        "SELECT name, description, avatar_cid, creator_name, created_at, topic_ids, tags, member_count "
        "FROM groups WHERE id = ?1");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind(1, id));
    EXPECT_TRUE(*statement->step());
    g.id = id;
    g.name = *statement->column_text(0);
    g.description = *statement->column_text(1);
    g.avatar_cid = *statement->column_text(2);
    g.creator_name = *statement->column_text(3);
    g.created_at = *statement->column_int(4);
    g.topic_ids = {*statement->column_text(5)};  // the stored JSON text, compared as a whole
    g.tags = {*statement->column_text(6)};
    g.member_count = static_cast<std::uint32_t>(*statement->column_int(7));
    return g;
  }
};

TEST_F(AcctApplyGroupTest, RefusesMissingIdOrKeyWithoutWriting) {
  auto no_key = acct_apply_group(store(), apply_group("g1"), "", 1);
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().message, "acct_apply_group necesita el id y la clave del grupo");
  EXPECT_FALSE(acct_apply_group(store(), apply_group(""), "aa", 1));
  EXPECT_EQ(count_rows("groups"), 0);
  EXPECT_EQ(count_rows("group_keys"), 0);
}

// An id already known as a private chat is not an error: the call succeeds with a default outcome,
// and neither a group nor a key is stored under it.
TEST_F(AcctApplyGroupTest, APrivateChatIdWritesNothing) {
  exec("INSERT INTO direct_chats (chat_id) VALUES ('chat1')");
  auto outcome = acct_apply_group(store(), apply_group("chat1"), "aa", 1);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, GroupApplyOutcome{});
  EXPECT_EQ(count_rows("groups"), 0);
  EXPECT_EQ(count_rows("group_keys"), 0);
}

TEST_F(AcctApplyGroupTest, AGroupWhoseDeletionIsKeptHereComesNotBack) {
  const Group deleted = apply_group("gone");
  // The kept deletion carries the same id and creator as the group, and its 100 equals the group's
  // creation time. It has to be stored before the apply.
  const DeleteGroupSignal deletion{deleted.id, deleted.creator_peer_id, 100, Bytes(64, 1)};
  ASSERT_TRUE(keep_group_deletion(store(), deletion, store_now_seconds()));
  auto outcome = acct_apply_group(store(), deleted, "aa", 1);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, GroupApplyOutcome{});
  EXPECT_EQ(count_rows("groups"), 0);
  EXPECT_EQ(count_rows("group_keys"), 0);
}

TEST_F(AcctApplyGroupTest, ANewGroupIsCreatedWithItsKeyAndLeavesTheInvitationShelf) {
  // Clearing acct_changes after the insert means that the query at the end sees what the apply
  // queued and not what the setup left.
  exec("INSERT INTO saved_invitations (group_id, key_hex) VALUES ('g1', 'aa'); DELETE FROM acct_changes;");
  auto bare = apply_group("g1");
  // With no topics offered, the new group gets one built from its id: g1 is stored with the topic
  // crvt3/group/g1.
  bare.topic_ids.clear();
  auto outcome = acct_apply_group(store(), bare, "aa", 3);
  ASSERT_TRUE(outcome);
  // The first flag reports a created group, the second a completed existing row, and the third a
  // newly stored key.
  EXPECT_EQ(*outcome, (GroupApplyOutcome{true, false, true}));

  const auto stored = read("g1");
  EXPECT_EQ(stored.topic_ids, std::vector<std::string>{R"(["crvt3/group/g1"])"});
  EXPECT_EQ(stored.tags, std::vector<std::string>{R"(["a","b"])"});
  EXPECT_EQ(stored.member_count, 7u);
  EXPECT_EQ(count_rows("saved_invitations"), 0);
  EXPECT_EQ(scalar("SELECT key_version FROM group_keys WHERE group_id = 'g1'"), 3);
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes WHERE key LIKE 'grp/%'"),
            std::vector<std::string>{"grp/g1"});
}

TEST_F(AcctApplyGroupTest, NamesAreReplacedOnlyWhenTheStoredOneIsUnknown) {
  struct Case {
    const char* stored;
    const char* incoming;
    const char* expected;
  };
  // A name such as group_1234 or grupo_1234 is a placeholder and counts as unknown, like an empty
  // one. It gives way to a real name, even one as short as "Ab", but not to another placeholder:
  // grupo_1234 stays when group_5678 arrives. Plain "group" has no underscore and number, so it is
  // kept as a real name.
  const Case cases[] = {
      {"group_1234", "Amigos", "Amigos"},     {"Familia", "Amigos", "Familia"},
      {"grupo_1234", "group_5678", "grupo_1234"}, {"", "Amigos", "Amigos"},
      {"group", "Amigos", "group"},           {"", "Ab", "Ab"},
      {"group_1234", "Ab", "Ab"},             {"Familia", "", "Familia"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " <- " + c.incoming);
    const std::string id = "g" + std::to_string(n++);
    // The other columns a merge could complete are filled, so group_updated can be set by the name
    // alone.
    exec("INSERT INTO groups (id, name, description, avatar_cid, creator_peer_id, creator_name, created_at, topic_ids, "
         "tags) VALUES ('" + id + "', '" + c.stored + "', 'd', 'a', X'01', 'c', 5, '[\"t\"]', '[\"x\"]')");
    auto outcome = acct_apply_group(store(), apply_group(id, c.incoming), "aa", 1);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(read(id).name, c.expected);
    // The flag must follow the stored result and not the attempt: Familia <- Amigos leaves the
    // name as it was and reports no update.
    EXPECT_EQ(outcome->group_updated, std::string(c.stored) != c.expected);
  }
}

TEST_F(AcctApplyGroupTest, OnlyEmptyFieldsAreCompletedAndMemberCountNeverChanges) {
  // For the merge, a creation time of 0 and a JSON list of '[]' count as empty, just like an unset
  // text column. Both rows start with a member count of 2, against the 7 that apply_group()
  // offers.
  exec("INSERT INTO groups (id, name, created_at, topic_ids, tags, member_count) VALUES "
       "('empty', 'Viejo', 0, '[]', '[]', 2), ('full', 'Viejo', 50, '[\"t\"]', '[\"x\"]', 2);"
       "INSERT INTO saved_invitations (group_id, key_hex) VALUES ('empty', 'aa');"
       "INSERT INTO group_keys (group_id, key_hex) VALUES ('full', 'old');");

  auto filled = acct_apply_group(store(), apply_group("empty"), "aa", 1);
  ASSERT_TRUE(filled);
  EXPECT_EQ(*filled, (GroupApplyOutcome{false, true, true}));
  const auto empty = read("empty");
  EXPECT_EQ(empty.name, "Viejo");
  EXPECT_EQ(empty.description, "desc");
  EXPECT_EQ(empty.avatar_cid, "avatar");
  EXPECT_EQ(empty.creator_name, "Ana");
  EXPECT_EQ(empty.created_at, 100);
  EXPECT_EQ(empty.topic_ids, std::vector<std::string>{R"(["t1"])"});
  EXPECT_EQ(empty.tags, std::vector<std::string>{R"(["a","b"])"});
  EXPECT_EQ(empty.member_count, 2u);
  // Completing an existing group leaves its saved invitation in place even though a key was
  // stored, unlike creating the group.
  EXPECT_EQ(count_rows("saved_invitations"), 1);

  // These columns were unset in the first insert. Filling them leaves the apply nothing to
  // complete, so the default outcome is expected.
  exec("UPDATE groups SET description = 'd', avatar_cid = 'a', creator_name = 'c', creator_peer_id = X'01' "
       "WHERE id = 'full'");
  // The stored key wins although the offered one differs and comes with version 2.
  auto kept = acct_apply_group(store(), apply_group("full"), "new", 2);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, GroupApplyOutcome{});
  EXPECT_EQ(read("full").created_at, 50);
  EXPECT_EQ(query_texts(store(), "SELECT key_hex FROM group_keys WHERE group_id = 'full'"),
            std::vector<std::string>{"old"});
}

class AcctApplyChatLinkTest : public StoreTest {
 protected:
  ChatLinkRow link(std::int64_t kind, bool used, bool revoked) {
    return ChatLinkRow{Bytes(16, 0xAA), 3, kind, 100, 0, used, revoked};
  }
  // Two pending requests come through the token that link() uses, 'late' inserted before 'early'
  // so that a result in insertion order would be noticed. 'answered' has status 1 and 'other' has
  // a different token, so neither may be dropped. OR IGNORE allows a second call in the same test.
  void add_requests() {
    const auto t = blob_literal(Bytes(16, 0xAA));
    exec("INSERT OR IGNORE INTO chat_requests (chat_id, via_token, received_at, status) VALUES "
         "('late', " + t + ", 300, 0), ('early', " + t + ", 100, 0), ('answered', " + t + ", 50, 1), "
         "('other', " + blob_literal(Bytes(16, 0xBB)) + ", 10, 0)");
  }
  std::vector<std::string> ids(const std::vector<ChatRequestRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.chat_id);
    return out;
  }
};

TEST_F(AcctApplyChatLinkTest, RefusesAnEmptyToken) {
  auto outcome = acct_apply_chat_link(store(), ChatLinkRow{});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "acct_apply_chat_link necesita el token del enlace");
}

TEST_F(AcctApplyChatLinkTest, FlagsSetOnEitherSideStaySet) {
  ASSERT_TRUE(insert_chat_link(store(), link(1, false, true)));
  // The incoming link lacks the revoked flag that is stored. Merging the two gives the stored row
  // again, so nothing is written.
  auto same = acct_apply_chat_link(store(), link(1, false, false));
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->link_written);
  EXPECT_TRUE((*get_chat_link(store(), Bytes(16, 0xAA)))->revoked);

  // A new expiry forces a write this time, which shows that writing the row does not clear the
  // revoked flag with the incoming false.
  auto changed = link(1, false, false);
  changed.expires_at = 900;
  auto written = acct_apply_chat_link(store(), changed);
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->link_written);
  auto stored = **get_chat_link(store(), Bytes(16, 0xAA));
  EXPECT_EQ(stored.expires_at, 900);
  EXPECT_TRUE(stored.revoked);
}

TEST_F(AcctApplyChatLinkTest, AReusableLinkMarkedUsedDropsNothing) {
  ASSERT_TRUE(insert_chat_link(store(), link(2, false, false)));
  add_requests();
  // A link of kind 2 outlives its use: the used flag is written, but the link is still alive and
  // all four requests stay.
  auto outcome = acct_apply_chat_link(store(), link(2, true, false));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->link_written);
  EXPECT_TRUE(outcome->dropped_requests.empty());
  EXPECT_EQ(count_rows("chat_requests"), 4);
}

TEST_F(AcctApplyChatLinkTest, TheApplyThatKillsALinkDropsItsPendingRequestsOnce) {
  ASSERT_TRUE(insert_chat_link(store(), link(1, false, false)));
  add_requests();
  auto outcome = acct_apply_chat_link(store(), link(1, true, false));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->link_written);
  // Dropped requests are reported in order of arrival: 'early' at 100 comes before 'late' at 300.
  EXPECT_EQ(ids(outcome->dropped_requests), (std::vector<std::string>{"early", "late"}));
  EXPECT_EQ(query_texts(store(), "SELECT chat_id FROM chat_requests ORDER BY chat_id"),
            (std::vector<std::string>{"answered", "other"}));

  add_requests();  // only 'early' and 'late' come back; the others are there already
  // The link was already dead before this call. Requests are dropped on the change from alive to
  // dead, so the two that came back are left alone.
  auto again = acct_apply_chat_link(store(), link(1, true, false));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->link_written);
  EXPECT_TRUE(again->dropped_requests.empty());
}

TEST_F(AcctApplyChatLinkTest, ANewDeadLinkDropsThePendingRequestsThroughIt) {
  add_requests();
  // No link is stored yet, so one that arrives already revoked counts as dying now. Revoking also
  // kills kind 2, which being used does not.
  auto outcome = acct_apply_chat_link(store(), link(2, false, true));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->link_written);
  EXPECT_EQ(ids(outcome->dropped_requests), (std::vector<std::string>{"early", "late"}));
  // The change key is the token in lowercase hex, two digits per byte: 16 bytes of 0xAA give 32
  // letters.
  EXPECT_EQ(query_texts(store(), "SELECT key FROM acct_changes WHERE key LIKE 'lnk/%'"),
            std::vector<std::string>{"lnk/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"});
}

}  // namespace
}  // namespace corvetail::core::testing
