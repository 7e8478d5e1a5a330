/*
 * Builds the start-up task list with setup_task_slots and checks its order, its backup switch and
 * one task at work. A slot pairs a name with a start function, which may be empty. The switch is
 * an environment variable, shared by the whole process, so the tests that depend on it set or
 * clear it before building the list.
 */
#include "app/downloads/download_parts.hpp"
#include "app/network_task/task_slots.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "p2p/core/manual_timer.hpp"

namespace corvetail::app {
namespace {

bool has_backup_loop(const std::vector<TaskSlot>& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const TaskSlot& slot) { return slot.name == "lethe_replication_task"; });
}

TEST(TaskSlotsTest, EveryTaskKeepsItsPlaceAndFilledSlotsStartInOrder) {
  ::unsetenv("CORVETAIL_DISABLE_BACKUP");
  // Empty handles still give the full list. The variable has to be unset here: with the switch on,
  // the slot expected at index 27 is absent.
  const auto setup = setup_task_slots({});
  ASSERT_EQ(setup.size(), 31u);
  EXPECT_EQ(setup.front().name, "delayed_show_main_window");
  EXPECT_EQ(setup[27].name, "lethe_replication_task");
  EXPECT_EQ(setup.back().name, "lethe_connection_supervisor");

  std::string order;
  const std::vector<TaskSlot> slots = {{"a", [&] { order += "a"; }}, {"missing", {}}, {"b", [&] { order += "b"; }}};
  // An empty start function is skipped without a call, yet its name is still returned in place.
  EXPECT_EQ(start_task_slots(slots), (std::vector<std::string_view>{"a", "missing", "b"}));
  EXPECT_EQ(order, "ab");
}

TEST(TaskSlotsTest, AnyTextInTheBackupSwitchLeavesTheBackupLoopOut) {
  struct Case {
    std::optional<std::string> value;
    bool started;
  };
  // Being set is what counts, so an empty value also switches the loop off. The exception is a
  // value that is not valid UTF-8, which leaves the loop on.
  for (const auto& c : {Case{std::nullopt, true}, Case{"", false}, Case{"1", false}, Case{"\xff\xfe", true}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      ::setenv("CORVETAIL_DISABLE_BACKUP", c.value->c_str(), 1);
    } else {
      ::unsetenv("CORVETAIL_DISABLE_BACKUP");
    }
    EXPECT_EQ(has_backup_loop(setup_task_slots({})), c.started);
  }
  ::unsetenv("CORVETAIL_DISABLE_BACKUP");
}

// The feed started at start-up listens to the application's own tracker: a change made there
// reaches the interface.
TEST(TaskSlotsTest, TheGroupSyncFeedStartsOnTheApplicationsTracker) {
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto [tx, rx] = p2p::channel<SwarmCommand>(8);
  std::vector<std::string> events;
  SetupTaskHandles handles;
  handles.io = &io;
  handles.state.emplace(tx, timers, downloads::make_download_parts);
  handles.emit = [&](std::string_view name, const std::string&) { events.emplace_back(name); };
  auto slots = setup_task_slots(handles);
  auto feed = std::find_if(slots.begin(), slots.end(), [](const TaskSlot& s) { return s.name == "group_sync_state_task"; });
  ASSERT_NE(feed, slots.end());
  ASSERT_TRUE(feed->start);
  feed->start();
  // Runs the feed up to its first wait, so that it is already listening when the tracker changes.
  // Without the restart below, the second poll would return at once, because a context that ran
  // out of work is stopped.
  io.poll();
  handles.state->group_sync_tracker->update(
      [&](core::GroupSyncTracker& tracker) { tracker.begin_sync("g", 1, true, timers->now()); });
  io.restart();  // it ran out of work while the feed waited
  io.poll();
  // Both polls together give one event, so the start and the change do not each report.
  EXPECT_EQ(events, std::vector<std::string>{"group-sync-state"});
}

}  // namespace
}  // namespace corvetail::app
