// The shard listing over scripted pages: how many pages are asked and from which cursor, what
// the listing returns, and where it stops (no more flag, a cursor that does not grow, a failed
// page, the 1,000-page bound).
#include "app/downloads/lethe/lethe_shard_listing.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"

namespace corvetail::app::downloads {
namespace {

using Page = core::lethe_response::ListByShardResp;

struct Scripted {
  std::vector<Result<Page>> pages;
  std::vector<core::lethe_request::ListByShard> asked;
  /// Pages past the script repeat its last one.
  ShardPageAsk ask() {
    return [this](p2p::PeerId, core::lethe_request::ListByShard request) {
      asked.push_back(request);
      const auto index = std::min(asked.size(), pages.size()) - 1;
      return p2p::ready_future<Result<Page>>(pages[index]);
    };
  }
};

Result<std::vector<std::string>> list(Scripted& script) {
  auto listing = lethe_list_by_shard(script.ask(), p2p::PeerId::random(), "0a", 8);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = listing->poll(cx);
  EXPECT_TRUE(polled.is_ready());
  return polled.take();
}

std::vector<std::string> ids(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

TEST(LetheShardListing, PagesAreFollowedWhileTheCursorGrowsAndEachIdIsListedOnce) {
  struct Case {
    const char* name;
    std::vector<Result<Page>> pages;
    std::vector<std::uint64_t> cursors_asked;
    Result<std::vector<std::string>> listed;
  };
  const std::vector<Case> cases{
      {"one page without the more flag", {Page{ids({"a", "b", "c"}), false, 9}}, {0}, ids({"a", "b", "c"})},
      {"an id repeated across two pages is listed once",
       {Page{ids({"a", "b"}), true, 5}, Page{ids({"b", "c"}), false, 7}},
       {0, 5},
       ids({"a", "b", "c"})},
      {"a cursor that does not grow ends the listing",
       {Page{ids({"a"}), true, 5}, Page{ids({"b"}), true, 5}},
       {0, 5},
       ids({"a", "b"})},
      {"a failed second page drops the first page's ids",
       {Page{ids({"a"}), true, 5}, fail("outbound failure")},
       {0, 5},
       fail("outbound failure")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted script{c.pages, {}};
    const auto listed = list(script);
    ASSERT_EQ(listed.has_value(), c.listed.has_value());
    if (listed) {
      EXPECT_EQ(*listed, *c.listed);
    } else {
      EXPECT_EQ(listed.error().message, c.listed.error().message);
    }
    std::vector<std::uint64_t> cursors;
    for (const auto& asked : script.asked) {
      cursors.push_back(asked.since);
      EXPECT_EQ(asked.shard_prefix, "0a");
      EXPECT_EQ(asked.shard_bits, 8) << "the flag travels unchanged";
      EXPECT_EQ(asked.limit, 1000u);
    }
    EXPECT_EQ(cursors, c.cursors_asked);
  }
}

// A peer whose cursor keeps growing is asked 1,000 pages at most.
TEST(LetheShardListing, AGrowingCursorStopsAfterAThousandPages) {
  Scripted script;
  for (std::uint64_t page = 1; page <= 1001; ++page) script.pages.push_back(Page{{"id" + std::to_string(page)}, true, page});
  const auto listed = list(script);
  ASSERT_TRUE(listed);
  EXPECT_EQ(script.asked.size(), 1000u);
  EXPECT_EQ(listed->size(), 1000u);
  EXPECT_EQ(listed->back(), "id1000");
}

}  // namespace
}  // namespace corvetail::app::downloads
