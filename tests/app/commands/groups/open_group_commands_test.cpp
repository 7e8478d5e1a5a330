// Marking a group read and listing its media through the command bodies.
#include <gtest/gtest.h>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/open_group_switch.hpp"
#include "core/identity/topics.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/read_markers.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using testing::answer_json;
using testing::GroupNode;
using nlohmann::json;

// A cid and its media type are set together, so a row comes out either as plain text or as a
// complete image. The group is fixed to "g"; a test that needs another group overwrites group_id
// before inserting.
core::ChatMessage message(const std::string& id, Bytes sender, std::int64_t at, const std::string& cid = "") {
  core::ChatMessage m;
  m.group_id = "g";
  m.id = id;
  m.sender_peer_id = std::move(sender);
  m.sender_name = "Eva";
  m.timestamp = at;
  m.media_cid = cid;
  if (!cid.empty()) m.media_type = "image/png";
  return m;
}

// The command is run twice, first on a group without messages and then on one whose newest row
// lies in the future, because the two take the marker from different places.
TEST(OpenGroupCommands, MarkReadMovesTheMarkerToTheNewestMessageAndDropsTheTally) {
  GroupNode node;
  // Even with nothing to read, the call has to leave an entry for "g", since at() throws when the
  // key is absent.
  ASSERT_EQ(*node.call(mark_group_read, "mark_group_read", {{"groupId", "g"}}), "null");
  EXPECT_EQ(core::get_read_ts(node.store()).value().at("g"), 0) << "no messages: marker 0";

  // As seconds this falls in the year 2096. A marker taken from the clock would stay below m2 and
  // leave it unread; one taken from the newest row becomes 4000000000.
  const std::int64_t future = 4'000'000'000;
  ASSERT_TRUE(core::insert_message(node.store(), message("m1", Bytes(38, 7), 100)));
  ASSERT_TRUE(core::insert_message(node.store(), message("m2", Bytes(38, 7), future)));
  // Two groups get a tally, so that dropping only the entry of "g" can be told from clearing the
  // whole tally.
  node.env.state.groups->set_media_unseen("g", MediaUnseen{100, 3});
  node.env.state.groups->set_media_unseen("h", MediaUnseen{100, 1});
  ASSERT_EQ(*node.call(mark_group_read, "mark_group_read", {{"groupId", "g"}}), "null");
  EXPECT_EQ(core::get_read_ts(node.store()).value().at("g"), future) << "future messages count as read too";
  node.env.state.groups->with_media_unseen([](const MediaUnseenTally& tally) {
    EXPECT_FALSE(tally.contains("g"));
    EXPECT_TRUE(tally.contains("h"));
  });
}

TEST(OpenGroupCommands, GroupMediaComesOldestFirstWithSenderAndOwnership) {
  GroupNode node;
  // A group without rows answers an empty array, not null and not a failure.
  EXPECT_EQ(answer_json(node.call(get_group_media, "get_group_media", {{"groupId", "g"}})), json::array());

  // This row has no cid and must be left out, which is why two entries are expected from three
  // inserts. The row at 300 goes in before the one at 200, so the order checked below has to come
  // from the timestamps and not from insertion.
  ASSERT_TRUE(core::insert_message(node.store(), message("text", Bytes(38, 7), 50)));
  ASSERT_TRUE(core::insert_message(node.store(), message("late", node.peer_id.to_bytes(), 300, "cid-late")));
  ASSERT_TRUE(core::insert_message(node.store(), message("early", Bytes{}, 200, "cid-early")));
  const json media = answer_json(node.call(get_group_media, "get_group_media", {{"groupId", "g"}}));
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media[0]["id"], "early");
  // An empty sender is answered as empty text and never counts as this node's own. The recorded
  // cid is enough for media_available, while media_on_disk stays false because no file was stored.
  EXPECT_EQ(media[0]["sender_peer_id"], "");
  EXPECT_EQ(media[0]["is_own"], false);
  EXPECT_EQ(media[0]["media_available"], true);
  EXPECT_EQ(media[0]["media_on_disk"], false);
  EXPECT_EQ(media[1]["id"], "late");
  EXPECT_EQ(media[1]["sender_peer_id"], node.peer_id.to_base58());
  EXPECT_EQ(media[1]["is_own"], true);
}

// The steps build on each other: "g" is entered with one row and no saved fill (Delta), with a
// saved fill (Resume), while that fill runs (FillRunning), and then "h" is entered with no rows
// (Fresh).
TEST(OpenGroupCommands, EnteringAGroupOpensItStartsItsCatchUpAndLeavesThePreviousOnesBehind) {
  GroupNode node;
  p2p::testing::LogCapture log;
  auto& state = node.env.state;
  ASSERT_TRUE(core::insert_message(node.store(), message("m1", Bytes(38, 7), 100)));
  const auto enter = [&](const std::string& id) { return node.call(switch_group, "switch_group", {{"groupId", id}}); };

  ASSERT_EQ(*enter("g"), "null");
  EXPECT_EQ(state.groups->current_group(), "g");
  EXPECT_EQ(state.groups->open_screen(), (OpenScreen{"g", state.device_peers->version(), false}));
  EXPECT_EQ(state.live_recheck->open_group(), "g");
  node.serve_network();  // nothing waited for the network task's answers
  EXPECT_EQ(node.subscribed, std::vector<std::string>{core::group_topic("g")});
  EXPECT_TRUE(node.backfills_asked.empty())
      << "nothing to resume and no device: the Nerve nodes and the members online are asked";
  EXPECT_EQ(node.launched.size(), 3u) << "the Nerve request, the members' request and the thumbnail reconciliation";
  EXPECT_EQ(log.lines_with("[SYNC] Switch-into g: Delta { after_ts: 100 }").size(), 1u);
  // The launched tasks have only been counted so far. One poll lets each send its request, and the
  // next serve_network takes those requests in, so both steps must come before
  // member_history_asked is read.
  p2p::CountingWaker waker;
  auto cx = waker.context();
  for (auto& task : node.launched) (void)task->poll(cx);
  node.serve_network();
  // The newest row is at 100 and the members are asked from 99, one second earlier, so that other
  // messages written in second 100 are not missed.
  EXPECT_EQ(node.member_history_asked, std::vector<std::string>{"g 99"}) << "from the newest second held on";

  // The saved value is read on the next entry and turns the plan from Delta into Resume, with 50
  // as its floor.
  ASSERT_TRUE(core::set_config(node.store(), "hist:fill:g", "+50"));
  ASSERT_EQ(*enter("g"), "null") << "entering the open group again is no failure";
  EXPECT_TRUE(node.unsubscribed.empty()) << "the open group keeps its topic";
  EXPECT_EQ(node.backfill_plans, std::vector<std::string>{"g: Resume { floor: 50 }"});
  EXPECT_TRUE(state.history_backfills->is_running("g"));
  // The second entry started the backfill, so the third finds it claimed. FillRunning is therefore
  // logged exactly once, and no second run is started.
  ASSERT_EQ(*enter("g"), "null");
  EXPECT_TRUE(state.history_backfills->is_running("g")) << "nor is its running backfill cancelled";
  EXPECT_EQ(log.lines_with("[SYNC] Switch-into g: FillRunning").size(), 1u);

  // Leaving "g" cancels its backfill and gives up its topic, two things that entering "g" again
  // did not do. "h" holds no rows, so its plan is Fresh and there is no timestamp to recheck from.
  ASSERT_EQ(*enter("h"), "null");
  EXPECT_EQ(state.groups->current_group(), "h");
  EXPECT_FALSE(state.history_backfills->is_running("g")) << "the group left behind stops its backfill";
  EXPECT_TRUE(state.history_backfills->is_running("h"));
  EXPECT_EQ(node.backfill_plans.back(), "h: Fresh");
  EXPECT_EQ(node.unsubscribed, std::vector<std::string>{core::group_topic("g")});
  EXPECT_FALSE(state.live_recheck->open_group()) << "a group without messages leaves nothing to recheck";
}

// A program frozen for minutes takes, as it comes back, the text its page sent meanwhile, which
// waits to go out: its newest row is then that text, written at that instant, while what the
// others wrote during the pause never reached it. Entering the group asks the members online,
// and the Nerve nodes, from the last row held before the pause, not from that instant.
TEST(OpenGroupCommands, EnteringAGroupAsksFromItsLastRowNotFromAnOwnSendNotOutYet) {
  GroupNode node;
  p2p::testing::LogCapture log;
  // The clock is read once, so every timestamp and every expected value below is measured from the
  // same instant.
  const std::int64_t now = core::store_now_seconds();
  ASSERT_TRUE(core::insert_message(node.store(), message("before-the-pause", Bytes(38, 7), now - 155)));
  ASSERT_TRUE(core::insert_message(node.store(), message("sent-as-it-came-back", node.peer_id.to_bytes(), now - 2)));
  // The outbox row is what marks the message as not sent yet. Without it the newest row would be
  // the one at now - 2, and the members would be asked from now - 3, skipping the pause.
  ASSERT_TRUE(core::enqueue_live_outbox(node.store(), "sent-as-it-came-back", "g", Bytes{1}, now - 2));

  ASSERT_EQ(*node.call(switch_group, "switch_group", {{"groupId", "g"}}), "null");
  node.serve_network();
  p2p::CountingWaker waker;
  auto cx = waker.context();
  for (auto& task : node.launched) (void)task->poll(cx);
  node.serve_network();
  // The last row that counts is at now - 155. The members' request steps back one second to now -
  // 156, while the logged plan keeps now - 155.
  EXPECT_EQ(node.member_history_asked, std::vector<std::string>{"g " + std::to_string(now - 156)});
  EXPECT_EQ(log.lines_with("[SYNC] Switch-into g: Delta { after_ts: " + std::to_string(now - 155) + " }").size(), 1u);

  // A group whose only row is such a send holds no history yet: its members online are asked for
  // all of it.
  core::ChatMessage alone = message("written-offline", node.peer_id.to_bytes(), now - 2);
  alone.group_id = "h";
  ASSERT_TRUE(core::insert_message(node.store(), alone));
  ASSERT_TRUE(core::enqueue_live_outbox(node.store(), "written-offline", "h", Bytes{1}, now - 2));
  // The tasks of "g" were already polled and its request already checked; clearing both lists
  // leaves only what entering "h" produces.
  node.launched.clear();
  node.member_history_asked.clear();
  ASSERT_EQ(*node.call(switch_group, "switch_group", {{"groupId", "h"}}), "null");
  node.serve_network();
  for (auto& task : node.launched) (void)task->poll(cx);
  node.serve_network();
  // With its single row set aside there is no newest second to step back from, so the request
  // starts at 0.
  EXPECT_EQ(node.member_history_asked, std::vector<std::string>{"h 0"});
}

TEST(OpenGroupCommands, ClosingTheScreenStopsItsBackfillButKeepsTheGroupOpen) {
  GroupNode node;
  auto& state = node.env.state;
  ASSERT_TRUE(core::insert_message(node.store(), message("m1", Bytes(38, 7), 100)));
  ASSERT_EQ(*node.call(switch_group, "switch_group", {{"groupId", "g"}}), "null");

  // The claim stands in for a running backfill. It succeeds only because entering "g" with a row
  // and no saved fill started none.
  ASSERT_TRUE(state.history_backfills->claim("g", core::RunKind::Fill));
  // The group id in the call is compared with the open one, so a late close for a screen already
  // left must change nothing.
  ASSERT_EQ(*node.call(close_group_screen, "close_group_screen", {{"groupId", "other"}}), "null");
  EXPECT_TRUE(state.history_backfills->is_running("g")) << "another group's screen leaves this one alone";
  EXPECT_EQ(state.live_recheck->open_group(), "g");
  EXPECT_TRUE(state.groups->open_screen()) << "the opening record is another group's";

  ASSERT_EQ(*node.call(close_group_screen, "close_group_screen", {{"groupId", "g"}}), "null");
  EXPECT_FALSE(state.history_backfills->is_running("g"));
  EXPECT_FALSE(state.groups->open_screen());
  EXPECT_FALSE(state.live_recheck->open_group());
  // The open screen and the current group are separate records. Closing clears the screen, the
  // backfill and the recheck, but the current group stays, and with it the topic subscription.
  EXPECT_EQ(state.groups->current_group(), "g");
  EXPECT_TRUE(node.unsubscribed.empty()) << "its gossip goes on until another group is entered";
}

}  // namespace
}  // namespace corvetail::app
