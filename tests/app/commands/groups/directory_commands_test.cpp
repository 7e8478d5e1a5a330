// The directory commands over a real store: entries and their media figures, the search
// filter, paging, the trending order and limits, statistics and lookups.
#include <gtest/gtest.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_command_support.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;
using testing::answer_json;
using testing::failure_of;
using testing::GroupNode;

// Fills only what the directory tests vary, so the creator stays empty until a test sets it on the
// returned value. With the defaults, groups tie on member count, which the trending test relies
// on.
core::Group row(const std::string& id, const std::string& name, std::int64_t created_at,
                std::vector<std::string> tags = {}, std::uint32_t members = 0) {
  core::Group group;
  group.id = id;
  group.name = name;
  group.created_at = created_at;
  group.tags = std::move(tags);
  group.member_count = members;
  return group;
}

class DirectoryCommandsTest : public ::testing::Test {
 protected:
  GroupNode node;

  // Writes the directory's row only, while join writes the node's own row; a group can have either
  // or both, and is_joined follows the second. An ASSERT here ends the helper, not the calling
  // test.
  void list(const core::Group& group) { ASSERT_TRUE(core::upsert_directory_group(node.store(), group)); }
  void join(const core::Group& group) { ASSERT_TRUE(core::upsert_group(node.store(), group)); }
  // The id is pasted straight into the SQL text, so it must hold no single quote.
  void media_stats(const std::string& id, int photos, int videos, int new_7d) {
    auto writer = node.store().lock_writer();
    ASSERT_TRUE(writer->exec("INSERT INTO directory_media_stats (group_id, photo_count, video_count, media_new_7d) "
                             "VALUES ('" + id + "', " + std::to_string(photos) + ", " + std::to_string(videos) +
                             ", " + std::to_string(new_7d) + ")"));
  }
  // Ids are built from the group and the index, so groups never collide but a second call for the
  // same group would repeat them. Even indexes are photos and odd ones videos: a count of 10
  // stores five of each.
  void local_media(const std::string& group_id, int count) {
    for (int i = 0; i < count; ++i) {
      core::ChatMessage m;
      m.group_id = group_id;
      m.id = group_id + "-m" + std::to_string(i);
      m.sender_peer_id = Bytes(38, 7);
      m.timestamp = 100 + i;
      m.media_cid = "cid-" + m.id;
      m.media_type = i % 2 ? "video/mp4" : "image/jpeg";
      ASSERT_TRUE(core::insert_message(node.store(), m));
    }
  }
  // A failed answer is reported by answer_json and comes back as null, so a test that expects null
  // still fails when the command did.
  json call(CommandBody body, const std::string& name, const json& args = json::object()) {
    return answer_json(node.call(body, name, args));
  }
  // Keeps the order of the answer, so comparing the result checks both which groups came and how
  // they were sorted.
  std::vector<std::string> ids(const json& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry["id"]);
    return out;
  }
};

TEST_F(DirectoryCommandsTest, EmptyDirectoryAnswersEmptyListsAndAnEmptyPage) {
  EXPECT_EQ(call(discover_groups, "discover_groups"), json::array());
  EXPECT_EQ(call(search_groups, "search_groups", {{"query", ""}, {"tag", ""}}), json::array());
  EXPECT_EQ(call(get_trending_groups, "get_trending_groups", {{"limit", 0u}}), json::array());
  // The page size reported is 0 although a limit of 0 asks for the default page: it counts the
  // groups returned, not those asked for.
  EXPECT_EQ(call(search_groups_remote, "search_groups_remote",
                 {{"query", ""}, {"tag", ""}, {"sort", "new"}, {"offset", 0u}, {"limit", 0u}}),
            json::parse(R"({"groups":[],"total":0,"has_more":false,"nerve_page_size":0})"));
  EXPECT_EQ(call(get_directory_stats, "get_directory_stats"), json::parse("[0,0]"));
}

// Three groups get the same statistics, 4 photos and 2 videos listed with 9 new in the week, so a
// difference in media_new can come only from what the node holds. A held group shows listed minus
// stored, a stranger the weekly figure.
TEST_F(DirectoryCommandsTest, EntriesComeNewestFirstWithTheNodesOwnMediaView) {
  list(row("joined-empty", "Uno", 100));
  list(row("joined-full", "Dos", 300));
  list(row("stranger", "Tres", 200));
  list(row("tie-a", "Cuatro", 50));
  list(row("tie-b", "Cinco", 50));
  join(row("joined-empty", "Uno", 100));
  join(row("joined-full", "Dos", 300));
  media_stats("joined-empty", 4, 2, 9);
  media_stats("joined-full", 4, 2, 9);
  media_stats("stranger", 4, 2, 9);
  local_media("joined-full", 10);

  const json entries = call(discover_groups, "discover_groups");
  ASSERT_EQ(ids(entries), (std::vector<std::string>{"joined-full", "stranger", "joined-empty", "tie-a", "tie-b"}))
      << "equal creation times keep the store's order";
  // 6 listed minus 10 stored would be -4; the figure stops at zero.
  EXPECT_EQ(entries[0]["media_new"], 0) << "10 local items exceed the 6 listed";
  EXPECT_EQ(entries[0]["is_joined"], true);
  EXPECT_EQ(entries[1]["media_new"], 9) << "a group not held here shows the last 7 days";
  EXPECT_EQ(entries[1]["is_joined"], false);
  EXPECT_EQ(entries[2]["media_new"], 6) << "joined, nothing stored: every listed item is new";
  EXPECT_EQ(entries[2]["photo_count"], 4);
  EXPECT_EQ(entries[2]["video_count"], 2);
  // A group without a statistics row must still be listed, so the read may not depend on that row
  // being there.
  EXPECT_EQ(entries[3]["media_new"], 0) << "no statistics: zeros";
}

TEST_F(DirectoryCommandsTest, LocalMediaAloneMakesAGroupHeldHere) {
  list(row("seen", "Visto", 1));
  media_stats("seen", 3, 0, 40);
  local_media("seen", 1);
  const json entries = call(discover_groups, "discover_groups");
  // 3 listed minus 1 stored gives 2; were the group taken for a stranger, the weekly 40 would
  // show. Stored media decides this figure, while is_joined needs the group's own row.
  EXPECT_EQ(entries[0]["media_new"], 2);
  EXPECT_EQ(entries[0]["is_joined"], false);
}

TEST_F(DirectoryCommandsTest, SearchFilterByQueryAndTag) {
  // The stored tag has a capital too, so matching VIAJES against both "Viajes" and "viajes" needs
  // both sides lower-cased. Creation times 30, 20 and 10 fix the order of the expected lists.
  core::Group africa = row("g-acc", "Fotos de África", 30, {"Viajes", "fotos"});
  africa.creator_name = "Zoë";
  list(africa);
  list(row("g-sin", "Fotos de Africa", 20, {"fotografia"}));
  list(row("g-space", "sinblancos", 10, {"viajes"}));
  struct Case {
    std::string query;
    std::string tag;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", "", {"g-acc", "g-sin", "g-space"}},
      {"ÁFRICA", "", {"g-acc"}},           // lower-cased with its accent, not stripped
      {"africa", "", {"g-sin"}},
      {" ", "", {"g-acc", "g-sin"}},      // a blank is a query
      {"ZOË", "", {"g-acc"}},               // the creator's name counts
      {"G-SPACE", "", {"g-space"}},            // and so does the id
      {"", "TODOS", {"g-acc", "g-sin", "g-space"}},
      {"", "VIAJES", {"g-acc", "g-space"}},
      {"", "foto", {}},                        // a tag must equal, not begin
      {"fotos", "fotos", {"g-acc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(call(search_groups, "search_groups", {{"query", c.query}, {"tag", c.tag}})), c.expected)
        << "query '" << c.query << "' tag '" << c.tag << "'";
  }
}

TEST_F(DirectoryCommandsTest, PagesCutTheFilteredListWithinTheirLimits) {
  // Creation times fall as the ids rise, so newest first puts g1000 at position 0 and the group at
  // position n is g(1000 + n). That is how offset 110 must begin with g1110.
  for (int i = 0; i < 120; ++i) list(row("g" + std::to_string(1000 + i), "Grupo " + std::to_string(i), 5000 - i));
  struct Case {
    std::uint64_t offset;
    std::uint64_t limit;
    std::size_t size;
    bool has_more;
    std::string first;
  };
  // More remains only while offset plus returned size is below 120: 0 + 20 leaves more, 110 + 10
  // does not. An offset at or past the total gives an empty page, not a failure.
  const Case cases[] = {
      {0, 0, 20, true, "g1000"},    // 0 asks for the default page
      {0, 500, 100, true, "g1000"}, // capped
      {110, 50, 10, false, "g1110"},
      {120, 10, 0, false, ""},      // offset at the total
      {500, 10, 0, false, ""},
  };
  for (const Case& c : cases) {
    // The sort value "x" is accepted and the order stays newest first.
    const json page = call(search_groups_remote, "search_groups_remote",
                           {{"query", ""}, {"tag", ""}, {"sort", "x"}, {"offset", c.offset}, {"limit", c.limit}});
    // The total is taken before the page is cut, so it stays 120 even for an empty page.
    EXPECT_EQ(page["total"], 120);
    EXPECT_EQ(page["groups"].size(), c.size) << c.offset << "/" << c.limit;
    EXPECT_EQ(page["nerve_page_size"], c.size);
    EXPECT_EQ(page["has_more"], c.has_more) << c.offset << "/" << c.limit;
    // An empty page has no first entry, and indexing a constant empty array is undefined.
    if (c.size > 0) {
      EXPECT_EQ(page["groups"][0]["id"], c.first);
    }
  }
}

TEST_F(DirectoryCommandsTest, TrendingRanksByNewMediaThenMembersWithinItsLimits) {
  // These 60 and the two below make 62 groups, more than the cap of 50, so the capped answer later
  // is cut by the limit and not by a lack of rows.
  for (int i = 0; i < 60; ++i) list(row("g" + std::to_string(100 + i), "Grupo " + std::to_string(i), i));
  list(row("few-members", "Pocos", 1, {}, 3));
  list(row("many-members", "Muchos", 1, {}, 30));
  media_stats("few-members", 0, 0, 5);
  media_stats("many-members", 0, 0, 5);
  // This group has no members, yet its 7 new items beat 5, which shows that members are compared
  // only between equal media figures.
  media_stats("g100", 0, 0, 7);
  const json top = call(get_trending_groups, "get_trending_groups", {{"limit", 0u}});
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(ids(top)[0], "g100");
  EXPECT_EQ(ids(top)[1], "many-members");
  EXPECT_EQ(ids(top)[2], "few-members");
  // With a tie broken by newest first, g159 would stand here instead; trending does not reuse the
  // order of discover_groups.
  EXPECT_EQ(ids(top)[3], "g101") << "equals in both keys keep the store's order";
  // The score stays 0 even for the first group, so the ranking cannot be read from this field.
  EXPECT_EQ(top[0]["activity_score"], 0);
  EXPECT_EQ(call(get_trending_groups, "get_trending_groups", {{"limit", 80u}}).size(), 50u);
  EXPECT_EQ(call(get_trending_groups, "get_trending_groups", {{"limit", 3u}}).size(), 3u);
}

TEST_F(DirectoryCommandsTest, StatisticsCountRowsAndConnectedPeers) {
  list(row("a", "A grupo", 1));
  list(row("b", "B grupo", 2));
  // Three peers against two rows, so an answer with its two figures swapped would fail. The peers
  // must be set before the call, since the fixture sends them while the command runs.
  node.connected = {p2p::PeerId::random(), p2p::PeerId::random(), p2p::PeerId::random()};
  EXPECT_EQ(call(get_directory_stats, "get_directory_stats"), json::parse("[2,3]"));
}

// The group g-both has a row in the directory and one of the node's own, with different names,
// members and creators, so each field checked tells which row was read. The group g-mine has only
// its own row and shows the fallback.
TEST_F(DirectoryCommandsTest, LookupSummarisesTheDirectoryRowFirst) {
  core::Group listed = row("g-both", "Nombre del directorio", 77, {"t"}, 9);
  listed.creator_peer_id = node.peer_id.to_bytes();
  list(listed);
  join(row("g-both", "Nombre propio", 77));
  join(row("g-mine", "Solo mío", 5));
  node.env.state.groups->set_current_group("g-mine");

  const json both = call(lookup_group, "lookup_group", {{"groupId", "g-both"}});
  EXPECT_EQ(both["name"], "Nombre del directorio");
  EXPECT_EQ(both["is_creator"], true);
  EXPECT_EQ(both["is_current"], false);
  EXPECT_EQ(both["member_count"], 9);
  EXPECT_EQ(both["unread_count"], 0);

  const json mine = call(lookup_group, "lookup_group", {{"groupId", "g-mine"}});
  EXPECT_EQ(mine["name"], "Solo mío");
  EXPECT_EQ(mine["is_current"], true);
  EXPECT_EQ(mine["is_creator"], false) << "an empty creator never matches";

  // The fixture drops the reply for an id without a card, and the command turns that into null
  // rather than a failure.
  EXPECT_EQ(call(lookup_group, "lookup_group", {{"groupId", "unknown"}}), nullptr) << "no card in the table";
}

// Neither group has a row here, so the lookup must go through the network. A card whose id matches
// the question is written to the directory; one that names another group is refused and stored
// under neither answer.
TEST_F(DirectoryCommandsTest, LookupFindsAnUnknownGroupByItsCardAndListsIt) {
  core::Group card = row("g-far", "Lejano", 40, {"x"}, 7);
  card.creator_peer_id = node.peer_id.to_bytes();
  node.cards["g-far"] = card;
  // The card is filed under g-liar but carries the id g-other, so it answers the question with a
  // different group.
  node.cards["g-liar"] = row("g-other", "Otro", 1);
  node.env.state.groups->set_current_group("g-far");

  const json found = call(lookup_group, "lookup_group", {{"groupId", "g-far"}});
  EXPECT_EQ(found["name"], "Lejano");
  EXPECT_EQ(found["member_count"], 7);
  EXPECT_EQ(found["is_creator"], true);
  EXPECT_EQ(found["is_current"], false) << "a group found through its card is never the open one";
  EXPECT_EQ(found["message_count"], 0);
  EXPECT_EQ(core::get_directory_group(node.store(), "g-far").value()->name, "Lejano");

  EXPECT_EQ(call(lookup_group, "lookup_group", {{"groupId", "g-liar"}}), nullptr) << "a card of another group";
  EXPECT_FALSE(core::get_directory_group(node.store(), "g-other").value());

  // Only the sender of the new channel is kept; its receiver dies at the end of this statement, so
  // whatever is sent afterwards fails at once. This must come last, as the node can no longer
  // reach its network side.
  node.env.state.swarm_tx = p2p::channel<SwarmCommand>(1).first;  // the network task is gone
  EXPECT_EQ(failure_of(node.call(lookup_group, "lookup_group", {{"groupId", "g-gone"}})),
            "DHT lookup failed: Network task dropped");
}

TEST_F(DirectoryCommandsTest, FailureSentences) {
  // A direct chat under this id makes the first case a private chat, which the lookup must refuse
  // by name instead of answering null.
  core::DirectChatRow chat;
  chat.chat_id = "chat-1";
  ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  const testing::FailureCase cases[] = {
      {lookup_group, "lookup_group", {{"groupId", "chat-1"}}, kPrivateChatRefusal},
      {lookup_group, "lookup_group", json::object(), "command lookup_group missing required key groupId"},
      {search_groups, "search_groups", {{"query", "x"}}, "command search_groups missing required key tag"},
      {search_groups_remote, "search_groups_remote", {{"query", ""}, {"tag", ""}, {"offset", 0}, {"limit", 0u}},
       "command search_groups_remote missing required key sort"},
      {get_trending_groups, "get_trending_groups", json::object(),
       "command get_trending_groups missing required key limit"},
  };
  testing::expect_failures(node, cases);
  // A negative offset is present but of the wrong kind, so it is reported as invalid and not as
  // missing. Only the beginning is compared, leaving the rest of the sentence free.
  EXPECT_TRUE(failure_of(node.call(search_groups_remote, "search_groups_remote",
                                   {{"query", ""}, {"tag", ""}, {"sort", ""}, {"offset", -1}, {"limit", 0u}}))
                  .starts_with("invalid args `offset` for command `search_groups_remote`"));
}

}  // namespace
}  // namespace corvetail::app
