/*
 * Holds the JSON text of the group records to fixed literals: key names, key order and the layout
 * of values. The tests fill a record and pass it to expect_json, which compares byte for byte, so
 * a renamed or moved key fails here. Most records are filled by position, which ties these tests
 * to the order of the struct fields as well.
 */
#include "app/records/group_records.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

DirectoryGroup hikers() {
  DirectoryGroup group;
  group.id = "9f2c";
  group.name = "Senderismo";
  // The quotes are there to be escaped: the expected raw strings show them with their backslashes.
  group.description = "Rutas \"largas\"";
  group.creator_name = "Ana";
  group.created_at = 1700000000;
  group.tags = {"montaña", "fotos"};
  group.member_count = 12;
  group.is_joined = true;
  group.photo_count = 40;
  group.video_count = 3;
  group.media_new = 5;
  return group;
}

TEST(GroupRecordsJson, DirectoryAndTrendingEntries) {
  expect_json(hikers(),
              R"({"id":"9f2c","name":"Senderismo","description":"Rutas \"largas\"","creator_name":"Ana",)"
              R"("created_at":1700000000,"tags":["montaña","fotos"],"member_count":12,"is_joined":true,)"
              R"("photo_count":40,"video_count":3,"media_new":5})");
  // A default record still writes its eleven keys: texts as "", tags as [] and numbers as 0.
  DirectoryGroup untagged;
  expect_json(untagged,
              R"({"id":"","name":"","description":"","creator_name":"","created_at":0,"tags":[],)"
              R"("member_count":0,"is_joined":false,"photo_count":0,"video_count":0,"media_new":0})");
  // The nested group is flattened into the same object, and activity_score stands between
  // is_joined and photo_count. The writer therefore can't put out the whole group first and add
  // the score at the end.
  expect_json(TrendingGroup{hikers(), 987654321},
              R"({"id":"9f2c","name":"Senderismo","description":"Rutas \"largas\"","creator_name":"Ana",)"
              R"("created_at":1700000000,"tags":["montaña","fotos"],"member_count":12,"is_joined":true,)"
              R"("activity_score":987654321,"photo_count":40,"video_count":3,"media_new":5})");
}

TEST(GroupRecordsJson, SyncStateStandingAndLists) {
  expect_json(core::GroupSyncState{"9f2c", "syncing", 120, 4, 3, true, 7},
              R"({"group_id":"9f2c","state":"syncing","messages":120,"sources_asked":4,)"
              R"("sources_answered":3,"filling":true,"rev":7})");
  expect_json(PostingLimits{2.5, true, "1 cada 10 s"}, R"({"my_score":2.5,"can_post_media":true,"rate_limit":"1 cada 10 s"})");
  // JSON has no NaN, so my_score becomes null and a reader of this key must accept null as well as
  // a number.
  expect_json(PostingLimits{std::numeric_limits<double>::quiet_NaN(), false, ""},
              R"({"my_score":null,"can_post_media":false,"rate_limit":""})");
  expect_json(std::vector<MediaGroupRef>{{"a1", "Uno", true}, {"b2", "Dos", false}},
              R"([{"group_id":"a1","group_name":"Uno","is_joined":true},)"
              R"({"group_id":"b2","group_name":"Dos","is_joined":false}])");
  // The count is signed: -1 goes out as it is, and the empty name keeps its key.
  expect_json(MediaGroupCount{"a1", "", -1}, R"({"group_id":"a1","group_name":"","count":-1})");
  expect_json(InvitationSkip{"a1", "Uno", "No tienes la llave de este grupo."},
              R"({"group_id":"a1","name":"Uno","reason":"No tienes la llave de este grupo."})");
}

TEST(GroupRecordsJson, ModerationIsAMapByMessageId) {
  // No entries give an empty object, not null or a list.
  expect_json(MessagesModeration{}, "{}");
  MessagesModeration answer;
  // The message id becomes the key and is not repeated inside the value. The last number, 3.0, is
  // a double and keeps its fraction digit, while the like count 3 is an integer and has none.
  answer["m1"] = MessageModeration{3, 1, 0.75, false, true, false, 3.0};
  expect_json(answer, R"({"m1":{"like_count":3,"report_count":1,"weighted_sum":0.75,"is_tombstoned":false,)"
                      R"("user_liked":true,"user_reported":false,"weighted_like_sum":3.0}})");
}

}  // namespace
}  // namespace corvetail::app
