// The words a node keeps of the groups their creators deleted, until the person dismissed them:
// one a group, the latest last, a group's word kept again as the latest, the latest few, and all
// of them still there when the store opens again.
#include "core/store/group_gone_notices.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/groups_purge.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;

std::vector<std::string> ids_of(const std::vector<GroupGoneNotice>& notices) {
  std::vector<std::string> ids;
  for (const auto& notice : notices) ids.push_back(notice.group_id);
  return ids;
}

/// "id (name) unsent" of each.
std::vector<std::string> words_of(const std::vector<GroupGoneNotice>& notices) {
  std::vector<std::string> words;
  for (const auto& notice : notices) {
    words.push_back(notice.group_id + " (" + notice.name + ") " + std::to_string(notice.unsent));
  }
  return words;
}

TEST(GroupGoneNoticesTest, KeptInOrderUntilDroppedAcrossAReopeningTheLatestFew) {
  corvetail::testing::TempFolder folder;
  auto store = open_store(folder / "db").value();
  ok(keep_group_gone_notice(*store, {"tres", "Tres", 1}));
  ok(keep_group_gone_notice(*store, {"cuatro", "Cuatro", 0}));
  ok(keep_group_gone_notice(*store, {"tres", "Tres", 2}));
  ok(purge_group(*store, "tres"));
  EXPECT_EQ(words_of(ok(group_gone_notices(*store))), (std::vector<std::string>{"cuatro (Cuatro) 0", "tres (Tres) 2"}))
      << "a group's word kept again is the latest, and the group's purge leaves it";

  store.reset();
  store = open_store(folder / "db").value();
  EXPECT_EQ(ids_of(ok(group_gone_notices(*store))), (std::vector<std::string>{"cuatro", "tres"})) << "a new start";
  EXPECT_TRUE(ok(drop_group_gone_notice(*store, "cuatro")));
  EXPECT_FALSE(ok(drop_group_gone_notice(*store, "cuatro"))) << "dropped already";
  EXPECT_EQ(ids_of(ok(group_gone_notices(*store))), std::vector<std::string>{"tres"});

  std::vector<std::string> latest;
  for (int i = 0; i < kGroupGoneNoticesKept + 3; ++i) {
    const std::string id = "g" + std::to_string(i);
    ok(keep_group_gone_notice(*store, {id, "G", 0}));
    if (i >= 3) latest.push_back(id);
  }
  EXPECT_EQ(ids_of(ok(group_gone_notices(*store))), latest);
}

}  // namespace
}  // namespace corvetail::core
