// What storage clean-ups removed and what the user stopped, kept from the background lane across a
// restart: the marks a run made are read back by the next one with their causes, a lifted mark is
// gone from the store too, a request sent before its clean-up tells from one sent after, and the
// oldest marks give way at the bound.
#include "app/state/media/kept_from_background.hpp"

#include <gtest/gtest.h>

#include "core/store/kept_from_background.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

class KeptFromBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_store(folder.path() / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
  }
  /// A run's marks, read from the store as start-up does; the rows of lifted marks go at once.
  std::unique_ptr<KeptFromBackground> started(p2p::Instant at) {
    auto marks = std::make_unique<KeptFromBackground>();
    marks->load(store, [](std::function<void()> job) { job(); }, at);
    return marks;
  }
  std::vector<std::string> stored() {
    const auto marks = core::list_kept_from_background(*store).value();
    std::vector<std::string> cids;
    for (const auto& mark : marks) cids.push_back(mark.cid);
    return cids;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  const p2p::Instant start{};
};

TEST_F(KeptFromBackgroundTest, TheMarksOfOneRunHoldInTheNextUntilTheUserOpensOne) {
  {
    auto first = started(start);
    first->keep({"photo", "clip"}, core::KeptCause::CleanedUp, start + 5s, 1'700'000'000);
    first->keep({"piece"}, core::KeptCause::Stopped, start + 5s, 1'700'000'000);
    EXPECT_TRUE(first->release("clip"));
    EXPECT_FALSE(first->release("clip")) << "lifted once";
  }
  EXPECT_EQ(stored(), (std::vector<std::string>{"piece", "photo"}));
  auto again = started(start + 60s);
  EXPECT_EQ(again->cause("photo"), core::KeptCause::CleanedUp) << "what a clean-up removed says so after a restart";
  EXPECT_EQ(again->cause("piece"), core::KeptCause::Stopped) << "and what the user stopped";
  EXPECT_EQ(again->cause("clip"), std::nullopt) << "opened before the restart";
  EXPECT_FALSE(again->contains("clip"));
  EXPECT_TRUE(again->release("photo"));
  EXPECT_EQ(stored(), std::vector<std::string>{"piece"});
}

TEST_F(KeptFromBackgroundTest, OnlyARequestSentBeforeTheCleanUpIsHeldBack) {
  auto marks = started(start);
  marks->keep({"piece"}, core::KeptCause::Stopped, start + 10s, 1);
  struct Case {
    const char* name;
    std::string cid;
    p2p::Instant asked;
    bool held;
  };
  const Case cases[] = {
      {"asked before the clean-up", "piece", start + 9s, true},
      {"asked as it ran", "piece", start + 10s, true},
      {"asked after it", "piece", start + 11s, false},
      {"never removed", "other", start, false},
  };
  for (const auto& c : cases) EXPECT_EQ(marks->kept_since(c.cid, c.asked), c.held) << c.name;
  marks->release("piece");
  EXPECT_FALSE(marks->kept_since("piece", start)) << "the user opened it";
}

TEST_F(KeptFromBackgroundTest, TheOldestMarkGivesWayAtTheBound) {
  KeptFromBackground marks;
  marks.keep({"oldest"}, core::KeptCause::Stopped, start, 0);
  std::vector<std::string> many;
  for (std::size_t i = 0; i < core::kKeptFromBackgroundMax; ++i) many.push_back("cid-" + std::to_string(i));
  marks.keep(many, core::KeptCause::Stopped, start + 1s, 0);
  EXPECT_FALSE(marks.contains("oldest"));
  EXPECT_TRUE(marks.contains("cid-0"));
  marks.keep({"oldest"}, core::KeptCause::Stopped, start + 2s, 0);
  EXPECT_TRUE(marks.contains("oldest"));
  EXPECT_FALSE(marks.contains("cid-0"));
}

}  // namespace
}  // namespace corvetail::app
