// The marks of what storage clean-ups removed and of the downloads the user stopped, over a real
// store: the latest first with their causes, a mark made again dated anew with its new cause, one
// the user lifted gone, a cause this version does not know read as unknown, and the oldest
// leaving once the bound is reached.
#include "core/store/kept_from_background.hpp"

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::ok;
using Marks = std::vector<KeptMark>;
constexpr auto kStopped = KeptCause::Stopped;
constexpr auto kCleaned = KeptCause::CleanedUp;

class KeptFromBackgroundTest : public testing::StoreTest {};

TEST_F(KeptFromBackgroundTest, MarksComeLatestFirstWithTheirCausesAndTheOneOpenedGoes) {
  ok(keep_from_background(store(), {"a", "b"}, kCleaned, 100));
  ok(keep_from_background(store(), {"c"}, kStopped, 200));
  EXPECT_EQ(ok(list_kept_from_background(store())), (Marks{{"c", kStopped}, {"b", kCleaned}, {"a", kCleaned}}));
  ok(keep_from_background(store(), {"a"}, kStopped, 200));
  EXPECT_EQ(ok(list_kept_from_background(store())), (Marks{{"a", kStopped}, {"c", kStopped}, {"b", kCleaned}}))
      << "marked again: dated anew, once, for its new cause";
  ok(release_from_background(store(), "c"));
  ok(release_from_background(store(), "never-kept"));
  EXPECT_EQ(ok(list_kept_from_background(store())), (Marks{{"a", kStopped}, {"b", kCleaned}}));
}

TEST_F(KeptFromBackgroundTest, ACauseOfALaterVersionReadsAsUnknown) {
  ok(keep_from_background(store(), {"a"}, kCleaned, 100));
  {
    auto writer = store().lock_writer();
    ASSERT_TRUE(writer->exec("UPDATE kept_from_background SET cause = 9"));
  }
  EXPECT_EQ(ok(list_kept_from_background(store())), (Marks{{"a", KeptCause::Unknown}}));
}

TEST_F(KeptFromBackgroundTest, TheOldestMarksGoPastTheBound) {
  std::vector<std::string> many;
  for (std::size_t i = 0; i < kKeptFromBackgroundMax; ++i) many.push_back("cid-" + std::to_string(i));
  ok(keep_from_background(store(), {"oldest"}, kCleaned, 1));
  ok(keep_from_background(store(), many, kCleaned, 2));
  ok(keep_from_background(store(), {"newest"}, kStopped, 3));
  const auto kept = ok(list_kept_from_background(store()));
  ASSERT_EQ(kept.size(), kKeptFromBackgroundMax);
  EXPECT_EQ(kept.front().cid, "newest");
  EXPECT_EQ(kept.back().cid, "cid-1") << "the oldest mark and then the first of the batch went";
}

}  // namespace
}  // namespace corvetail::core
