// The in-memory blocklist: filled from the store by type, exactly; filled again, it replaces
// what it held.
#include "app/state/media/content_filter.hpp"

#include <gtest/gtest.h>

#include "core/store/blocklist.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

TEST(ContentFilterTest, FillsEachSetFromItsTypeAndReplacesItOnReload) {
  corvetail::testing::TempFolder folder;
  auto store = swarm_task::testing::open_test_store(folder, Bytes(38, 1));
  ContentFilter filter;
  filter.load_from_store(*store);
  // Loading from a store with no blocklist leaves the filter empty and is no error.
  EXPECT_FALSE(filter.has_sha256("aa"));

  // One entry per known type, and "cc" with the type in upper case, which must land in neither
  // set.
  ASSERT_TRUE(core::replace_source_blocklist(*store, "https://n.test/blocklist.json",
      {{"aa", "sha256", ""}, {"bb", "phash", ""}, {"cc", "SHA256", ""}}));
  filter.load_from_store(*store);
  EXPECT_TRUE(filter.has_sha256("aa"));
  // The sets are apart: a hash listed under one type does not match when asked for as the other.
  EXPECT_FALSE(filter.has_phash("aa"));
  EXPECT_TRUE(filter.has_phash("bb"));
  EXPECT_FALSE(filter.has_sha256("cc")) << "a type in other case is never used";

  {
    // The block gives the writer back before the filter reads the store again. The row is deleted
    // behind the filter's back, so only a reload can show it.
    auto writer = store->lock_writer();
    ASSERT_TRUE(writer->exec("DELETE FROM blocked_hashes WHERE hash = 'aa'"));
  }
  filter.load_from_store(*store);
  EXPECT_FALSE(filter.has_sha256("aa")) << "a reload replaces the set";
}

}  // namespace
}  // namespace corvetail::app
