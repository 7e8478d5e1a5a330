// The group statistics after an account merge: the merged store keeps one side's totals and
// loses its mark, and the next start's rebuild makes them the sums of both, once.
#include "app/startup/group_stats_start.hpp"

#include <gtest/gtest.h>

#include "core/account_split/account_merge.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/settings.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app {
namespace {

using core::testing::ok;

void exec(core::SqliteStore& store, std::string_view sql) {
  auto writer = store.lock_writer();
  auto done = writer->exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// A started account's store: its messages, totals rebuilt at its own first start, mark set.
void started_store(const std::filesystem::path& folder, std::string_view messages) {
  auto store = ok(core::open_store(folder));
  ASSERT_TRUE(store);
  exec(*store, messages);
  rebuild_group_stats_once(*store);
}

TEST(GroupStatsStartTest, AfterAMergeTheNextStartCountsBothSidesOnce) {
  corvetail::testing::TempFolder home;
  started_store(home / "a" / "db", "INSERT INTO messages (id, group_id, media_size) VALUES ('a1', 'g', 100), "
                                   "('a2', 'g', 20), ('a3', 'solo', 5)");
  started_store(home / "b" / "db", "INSERT INTO messages (id, group_id, media_size) VALUES ('b1', 'g', 3), "
                                   "('b2', 'g', 0), ('b3', 'g', 7)");
  const auto merged_folder = home / "merged" / "db";
  ok(core::merge_account_copy(home / "a" / "db" / core::kDatabaseFileName, home / "b" / "db" / core::kDatabaseFileName,
                              merged_folder / core::kDatabaseFileName, core::is_skip_marker));

  auto store = ok(core::open_store(merged_folder));
  ASSERT_TRUE(store);
  EXPECT_EQ(ok(core::get_group_stats(*store, "g")), (core::GroupStats{2, 120})) << "the merge kept one side's totals";
  rebuild_group_stats_once(*store);
  EXPECT_EQ(ok(core::get_group_stats(*store, "g")), (core::GroupStats{5, 130}));
  EXPECT_EQ(ok(core::get_group_stats(*store, "solo")), (core::GroupStats{1, 5}));
  EXPECT_EQ(ok(core::get_config(*store, kGroupStatsInitializedKey)), "1");

  // Computed once: a later start leaves the totals to the running counts.
  exec(*store, "INSERT INTO messages (id, group_id, media_size) VALUES ('c1', 'g', 1000)");
  rebuild_group_stats_once(*store);
  EXPECT_EQ(ok(core::get_group_stats(*store, "g")), (core::GroupStats{5, 130}));
}

TEST(GroupStatsStartTest, OnlyTheExactMarkSkipsTheRebuild) {
  const struct {
    const char* mark;
    bool rebuilt;
  } cases[] = {{"1", false}, {"0", true}, {"true", true}, {"1 ", true}, {"", true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string("mark «") + test.mark + "»");
    corvetail::testing::TempFolder folder;
    auto store = ok(core::open_store(folder / "db"));
    ASSERT_TRUE(store);
    exec(*store, "INSERT INTO messages (id, group_id, media_size) VALUES ('m1', 'g', 9)");
    ok(core::set_config(*store, kGroupStatsInitializedKey, test.mark));
    rebuild_group_stats_once(*store);
    EXPECT_EQ(ok(core::get_group_stats(*store, "g")).message_count, test.rebuilt ? 1u : 0u);
    EXPECT_EQ(ok(core::get_config(*store, kGroupStatsInitializedKey)), test.rebuilt ? "1" : test.mark);
  }
}

}  // namespace
}  // namespace corvetail::app
