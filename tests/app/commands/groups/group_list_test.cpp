// The group list: one summary per stored group that matches the store after each change, and the
// read markers, unread counts and unseen-media figures the list computes.
#include <gtest/gtest.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/read_markers.hpp"
#include "core/store/settings.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::answer_json;
using testing::GroupNode;
using nlohmann::json;

const Bytes kOther(38, 7);

json list(GroupNode& node) { return answer_json(node.call(list_groups, "list_groups", json::object())); }

std::vector<std::string> ids_of(const json& summaries) {
  std::vector<std::string> ids;
  for (const json& summary : summaries) ids.push_back(summary["id"].get<std::string>());
  return ids;
}

std::vector<std::string> stored_ids(GroupNode& node) {
  std::vector<std::string> ids;
  const std::vector<core::Group> groups = core::load_groups(node.store()).value();
  for (const core::Group& group : groups) ids.push_back(group.id);
  return ids;
}

core::ChatMessage list_message(const std::string& group, const std::string& id, Bytes sender, std::int64_t at,
                          const std::string& media_type = "") {
  core::ChatMessage m;
  m.group_id = group;
  m.id = id;
  m.sender_peer_id = std::move(sender);
  m.sender_name = "Eva";
  m.text = "texto " + id;
  m.timestamp = at;
  if (!media_type.empty()) {
    m.media_cid = "cid-" + id;
    m.media_type = media_type;
  }
  return m;
}

core::Group stored_group(GroupNode& node, const std::string& id, std::uint32_t member_count = 1,
                         Bytes creator = {}) {
  core::Group group;
  group.id = id;
  group.name = "Grupo " + id;
  group.creator_peer_id = std::move(creator);
  group.member_count = member_count;
  group.created_at = 1600000000;
  EXPECT_TRUE(core::upsert_group(node.store(), group));
  return group;
}

json by_id(const json& summaries, const std::string& id) {
  for (const json& summary : summaries) {
    if (summary["id"] == id) return summary;
  }
  ADD_FAILURE() << "no summary for " << id;
  return json::object();
}

void add(GroupNode& node, const core::ChatMessage& m) { ASSERT_TRUE(core::insert_message(node.store(), m)); }

TEST(GroupList, NothingStoredAnswersAnEmptyListAndWritesNoMarker) {
  GroupNode node;
  EXPECT_EQ(list(node), json::array());
  EXPECT_TRUE(core::get_read_ts(node.store()).value().empty());
}

TEST(GroupList, FollowsTheStoreThroughCreateJoinLeaveAndDelete) {
  GroupNode node("Ana");
  const std::string first = answer_json(node.call(create_new_group, "create_new_group",
                                                  {{"name", "Amigos"}, {"description", "d"}, {"tags", {"t"}}}))["id"];
  const std::string joined = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(node.call(join_group, "join_group", {{"groupId", joined}}));

  json summaries = list(node);
  EXPECT_EQ(ids_of(summaries), stored_ids(node));
  ASSERT_EQ(summaries.size(), 2u);
  for (const json& summary : summaries) {
    const bool is_first = summary["id"] == first;
    EXPECT_EQ(summary["is_creator"], is_first);
    EXPECT_EQ(summary["is_current"], !is_first) << "the group joined last is open";
    EXPECT_EQ(summary["message_count"], 0);
    EXPECT_EQ(summary["last_msg_at"], 0);
    EXPECT_EQ(summary["last_msg_text"], "");
    EXPECT_EQ(summary["last_msg_own"], false);
    EXPECT_EQ(summary["unread_count"], 0);
  }
  const core::ReadMarkers markers = core::get_read_ts(node.store()).value();
  EXPECT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers.at(first), 0) << "a group without messages gets its marker at 0";
  EXPECT_EQ(markers.at(joined), 0);

  ASSERT_TRUE(node.call(leave_group, "leave_group", {{"groupId", joined}}));
  summaries = list(node);
  EXPECT_EQ(ids_of(summaries), std::vector<std::string>{first});
  EXPECT_EQ(summaries[0]["is_current"], false) << "leaving the open group closes it";

  node.members = {node.peer_id};
  ASSERT_TRUE(node.call(delete_group, "delete_group", {{"groupId", first}}));
  EXPECT_EQ(list(node), json::array());
}

TEST(GroupList, CountsTheNewestMessageAndWhatOthersSentAfterTheMarker) {
  GroupNode node;
  const Bytes own = node.peer_id.to_bytes();
  stored_group(node, "g");
  for (int i = 0; i < 50; ++i) add(node, list_message("g", "old" + std::to_string(i), kOther, 1000 + i));

  json summary = list(node)[0];
  EXPECT_EQ(summary["unread_count"], 0) << "history older than the first listing is never unread";
  EXPECT_EQ(summary["message_count"], 50);
  EXPECT_EQ(summary["last_msg_at"], 1049);
  EXPECT_EQ(summary["last_msg_text"], "texto old49");
  EXPECT_EQ(summary["last_msg_sender"], "Eva");
  EXPECT_EQ(core::get_config(node.store(), "read_auto:g").value(), "1049");

  add(node, list_message("g", "mine", own, 1100));
  summary = list(node)[0];
  EXPECT_EQ(summary["unread_count"], 0);
  EXPECT_EQ(summary["last_msg_own"], true);
  EXPECT_EQ(core::get_read_ts(node.store()).value().at("g"), 1100) << "own messages move the marker";

  add(node, list_message("g", "a", kOther, 1200));
  add(node, list_message("g", "b", kOther, 1200, "image/png"));
  summary = list(node)[0];
  EXPECT_EQ(summary["unread_count"], 2);
  EXPECT_EQ(summary["media_unseen"], 1);
  EXPECT_EQ(summary["last_msg_text"], "texto b") << "equal times: the greater id is newest";
  EXPECT_EQ(summary["last_msg_media"], "image/png");
  EXPECT_EQ(summary["photo_count"], 1);
  EXPECT_EQ(core::get_read_ts(node.store()).value().at("g"), 1100) << "others' messages keep the marker";
}

TEST(GroupList, TakesTheLargerOfTheStoredAndTheSeenMemberCount) {
  struct Case {
    std::uint32_t stored;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{1, 3}, Case{10, 10}}) {
    GroupNode node;
    stored_group(node, "g", c.stored);
    for (std::uint8_t sender = 1; sender <= 3; ++sender) {
      add(node, list_message("g", "m" + std::to_string(sender), Bytes(38, sender), 10));
    }
    EXPECT_EQ(list(node)[0]["member_count"], c.expected) << "stored " << c.stored;
  }
}

TEST(GroupList, UnseenMediaTakesThePeersTallyOnlyWhenItIsNotOlderThanTheMarker) {
  struct Case {
    std::int64_t tally_time;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{500, 7}, Case{499, 2}}) {
    GroupNode node;
    stored_group(node, "g");
    ASSERT_TRUE(core::set_config(node.store(), "read_ts:g", "500"));
    add(node, list_message("g", "p1", kOther, 600, "image/jpeg"));
    add(node, list_message("g", "p2", kOther, 601, "video/mp4"));
    node.env.state.groups->set_media_unseen("g", MediaUnseen{c.tally_time, 7});
    EXPECT_EQ(list(node)[0]["media_unseen"], c.expected) << "tally time " << c.tally_time;
  }
}

TEST(GroupList, AMarkerThatIsNotANumberCountsNothingUnread) {
  GroupNode node;
  stored_group(node, "g");
  ASSERT_TRUE(core::set_config(node.store(), "read_ts:g", "ayer"));
  add(node, list_message("g", "p1", kOther, 600, "image/jpeg"));
  node.env.state.groups->set_media_unseen("g", MediaUnseen{10'000, 7});
  const json summary = list(node)[0];
  EXPECT_EQ(summary["unread_count"], 0);
  EXPECT_EQ(summary["media_unseen"], 0);
}

TEST(GroupList, CreatorAndOpenGroupCompareWholeValues) {
  GroupNode node;
  stored_group(node, "g");  // no creator recorded
  stored_group(node, "h", 1, node.peer_id.to_bytes());
  json summaries = list(node);
  EXPECT_EQ(by_id(summaries, "g")["is_creator"], false);
  EXPECT_EQ(by_id(summaries, "h")["is_creator"], true);
  EXPECT_EQ(by_id(summaries, "g")["is_current"], false);
  node.env.state.groups->set_current_group("h");
  summaries = list(node);
  EXPECT_EQ(by_id(summaries, "g")["is_current"], false);
  EXPECT_EQ(by_id(summaries, "h")["is_current"], true);
}

}  // namespace
}  // namespace corvetail::app
