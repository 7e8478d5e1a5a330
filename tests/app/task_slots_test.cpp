#include "app/task_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvetail::app {
namespace {

bool has_backup_loop(const std::vector<TaskSlot>& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const TaskSlot& slot) { return slot.name == "lethe_replication_task"; });
}

TEST(TaskSlotsTest, EveryTaskKeepsItsPlaceAndFilledSlotsStartInOrder) {
  ::unsetenv("CORVETAIL_DISABLE_BACKUP");
  const auto setup = setup_task_slots({});
  ASSERT_EQ(setup.size(), 31u);
  EXPECT_EQ(setup.front().name, "delayed_show_main_window");
  EXPECT_EQ(setup[27].name, "lethe_replication_task");
  EXPECT_EQ(setup.back().name, "lethe_connection_supervisor");

  std::string order;
  const std::vector<TaskSlot> slots = {{"a", [&] { order += "a"; }}, {"missing", {}}, {"b", [&] { order += "b"; }}};
  EXPECT_EQ(start_task_slots(slots), (std::vector<std::string_view>{"a", "missing", "b"}));
  EXPECT_EQ(order, "ab");
}

TEST(TaskSlotsTest, AnyTextInTheBackupSwitchLeavesTheBackupLoopOut) {
  struct Case {
    std::optional<std::string> value;
    bool started;
  };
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

}  // namespace
}  // namespace corvetail::app
