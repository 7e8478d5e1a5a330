// The marks of what storage clean-ups removed, over a real store: the latest first, a mark made
// again dated anew, one the user lifted gone, and the oldest leaving once the bound is reached.
#include "core/store/kept_from_background.hpp"

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using Cids = std::vector<std::string>;

class KeptFromBackgroundTest : public testing::StoreTest {};

TEST_F(KeptFromBackgroundTest, MarksComeLatestFirstAndTheOneOpenedGoes) {
  ok(keep_from_background(store(), {"a", "b"}, 100));
  ok(keep_from_background(store(), {"c"}, 200));
  EXPECT_EQ(ok(list_kept_from_background(store())), (Cids{"c", "b", "a"}));
  ok(keep_from_background(store(), {"a"}, 200));
  EXPECT_EQ(ok(list_kept_from_background(store())), (Cids{"a", "c", "b"})) << "marked again: dated anew, once";
  ok(release_from_background(store(), "c"));
  ok(release_from_background(store(), "never-kept"));
  EXPECT_EQ(ok(list_kept_from_background(store())), (Cids{"a", "b"}));
}

TEST_F(KeptFromBackgroundTest, TheOldestMarksGoPastTheBound) {
  Cids many;
  for (std::size_t i = 0; i < kKeptFromBackgroundMax; ++i) many.push_back("cid-" + std::to_string(i));
  ok(keep_from_background(store(), {"oldest"}, 1));
  ok(keep_from_background(store(), many, 2));
  ok(keep_from_background(store(), {"newest"}, 3));
  const auto kept = ok(list_kept_from_background(store()));
  ASSERT_EQ(kept.size(), kKeptFromBackgroundMax);
  EXPECT_EQ(kept.front(), "newest");
  EXPECT_EQ(kept.back(), "cid-1") << "the oldest mark and then the first of the batch went";
}

}  // namespace
}  // namespace corvetail::core
