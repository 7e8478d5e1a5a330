// The offers of the storage figures: the same files keep their number, other files get a new one,
// and only the last few offers are kept.
#include "app/state/media/storage_offers.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(StorageOffers, TheSameFilesKeepTheirNumberAndOnlyTheLastOffersAreKept) {
  StorageOffers offers;
  const auto first = offers.offer({"a", "b"});
  EXPECT_EQ(offers.offer({"a", "b"}), first) << "figures read again with nothing changed";
  const auto second = offers.offer({"a", "b", "c"});
  EXPECT_NE(second, first);
  EXPECT_EQ(offers.offered(first), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(offers.offered(second), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(offers.offer({"a", "b"}), second + 1) << "the same files as an older offer are a new offer";
  EXPECT_FALSE(offers.offered(second + 2));
  for (std::size_t i = 0; i + 3 < StorageOffers::kKept; ++i) offers.offer({"d" + std::to_string(i)});
  EXPECT_TRUE(offers.offered(first)) << "still among the last ones";
  offers.offer({"e"});
  EXPECT_FALSE(offers.offered(first)) << "the oldest goes when one more comes";
  EXPECT_TRUE(offers.offered(second));
  EXPECT_NE(StorageOffers().offer({"a", "b"}), first) << "another run numbers its offers from elsewhere";
}

}  // namespace
}  // namespace corvetail::app
