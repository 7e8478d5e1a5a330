// The vault's stand-in neighbour: every own object sent to the vault asks for a Lethe notice,
// so its record of wishes must stay bounded however many come.
#include "app/state/media/vault_neighbours.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(VaultWishLogTest, KeepsTheLatest256Wishes) {
  VaultWishLog wishes;
  for (int i = 0; i < 300; ++i) wishes.notify_lethe_holders("cid-" + std::to_string(i), "image/jpeg", 10);
  const auto kept = wishes.wishes();
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_EQ(kept.front(), "notify_lethe_holders cid-44 image/jpeg 10");
  EXPECT_EQ(kept.back(), "notify_lethe_holders cid-299 image/jpeg 10");
}

}  // namespace
}  // namespace corvetail::app
