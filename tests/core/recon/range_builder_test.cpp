#include "core/recon/range_builder.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

ReconItem item(std::uint64_t stamp, std::string_view id) { return {stamp, to_bytes(id)}; }

std::vector<ReconItem> range_numbered(std::size_t count) {
  std::vector<ReconItem> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back({100 + i, to_bytes("id" + std::to_string(i))});
  return items;
}

TEST(RangeBuilder, MinSeparator) {
  const struct {
    ReconItem a, b;
    ReconBound expected;
  } cases[] = {
      {item(5, "ab"), item(5, "ac"), ReconBound::at(5, to_bytes("ac"))},
      {item(5, "ab"), item(5, "abc"), ReconBound::at(5, to_bytes("abc"))},
      {item(4, "zz"), item(5, "a"), ReconBound::at(5)},
      {item(5, "a"), item(5, "b"), ReconBound::at(5, to_bytes("b"))},
      {item(5, "xa"), item(5, "yb"), ReconBound::at(5, to_bytes("y"))},
  };
  for (const auto& c : cases) {
    const ReconBound separator = min_separator(c.a, c.b);
    EXPECT_EQ(separator, c.expected) << as_text(c.a.id) << " / " << as_text(c.b.id);
    EXPECT_TRUE(below(c.a, separator));
    EXPECT_FALSE(below(c.b, separator));
  }
}

TEST(RangeBuilder, SplitSixteenPartSizes) {
  const ReconKey key{};
  for (const auto& [count, expected] : {std::pair<std::size_t, std::vector<std::uint64_t>>{
                                            33, {3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
                                        {48, std::vector<std::uint64_t>(16, 3)},
                                        {100, {7, 7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}}}) {
    const auto items = range_numbered(count);
    const auto parts = split_sixteen(key, items, split_accumulators(key, items, recon_item_id), ReconBound::infinity());
    ASSERT_EQ(parts.size(), 16u);
    std::vector<std::uint64_t> sizes;
    std::size_t start = 0;
    for (const auto& part : parts) {
      sizes.push_back(part.count);
      const std::span<const ReconItem> run(items.data() + start, part.count);
      EXPECT_EQ(part.fingerprint, recon_fingerprint_of_items(key, run));
      EXPECT_EQ(items_below(items, part.upper), start + part.count);
      start += part.count;
    }
    EXPECT_EQ(sizes, expected) << count;
    EXPECT_TRUE(parts.back().upper.infinite);
  }
}

TEST(RangeBuilder, CapAndReserve) {
  // A Skip to infinity takes 2 bytes and keeps no reserve: with cap 447 it gets in at size 445,
  // which a fresh builder (size 1) shows with the same room at cap 3.
  EXPECT_TRUE(RangeBuilder(3).push_skip(ReconBound::infinity()));
  EXPECT_FALSE(RangeBuilder(2).push_skip(ReconBound::infinity()));
  // A finite Skip of 3 bytes keeps 23 behind it: at cap 447 it needs size <= 421, here 1 + 3 + 23.
  const ReconBound three_bytes = ReconBound::at(1);  // step 2, empty prefix, mode byte
  EXPECT_TRUE(RangeBuilder(27).push_skip(three_bytes));
  RangeBuilder short_of_room(26);
  EXPECT_FALSE(short_of_room.push_skip(three_bytes));
  EXPECT_EQ(short_of_room.size(), 1u);
  EXPECT_TRUE(short_of_room.ranges().empty());
}

TEST(RangeBuilder, SkipAfterSkipIsMerged) {
  RangeBuilder builder(1000);
  ASSERT_TRUE(builder.push_skip(ReconBound::at(10)));
  ASSERT_TRUE(builder.push_skip(ReconBound::at(2000)));
  ASSERT_EQ(builder.ranges().size(), 1u);
  EXPECT_EQ(builder.ranges()[0].upper, ReconBound::at(2000));
  EXPECT_EQ(builder.size(), 1 + 2 + 1 + 1u);  // step 2001 takes two bytes
  ASSERT_TRUE(builder.try_push(ReconRange::summary(ReconBound::at(3000), 1, {})));
  ASSERT_TRUE(builder.push_skip(ReconBound::infinity()));
  EXPECT_EQ(builder.ranges().size(), 3u);
  EXPECT_EQ(builder.size(), builder.encode().size());
  EXPECT_TRUE(decode_range_set(builder.encode()));
}

TEST(RangeBuilder, FittingSubranges) {
  const ReconKey key{};
  const auto items = range_numbered(64);
  const auto parts = split_sixteen(key, items, split_accumulators(key, items, recon_item_id), ReconBound::infinity());
  // Alone, each part needs its own size and its reserve, none for the last, which ends at
  // infinity and takes 19 bytes: the fifteenth part needs 4 bytes more than the sixteen take.
  std::size_t all = 1;
  std::uint64_t prev = 0;
  for (const auto& part : parts) {
    all += range_size(prev, part);
    prev = stamp_after(part.upper);
  }
  ASSERT_EQ(range_size(parts[14].upper.stamp, parts[15]), 19u);
  EXPECT_EQ(fitting_subranges(RangeBuilder(all + 4), parts, 64, ReconBound::infinity(), FitMode::Alone, 0), 16u);
  EXPECT_EQ(fitting_subranges(RangeBuilder(all + 3), parts, 64, ReconBound::infinity(), FitMode::Alone, 0), 14u);
  // With the rest, every part that does not end the range leaves room for a fingerprint over
  // the items after it and for the closing reserve.
  const std::size_t first = 1 + range_size(0, parts[0]);
  const std::size_t rest = bound_size(parts[0].upper.stamp, ReconBound::infinity()) + 17 + varint_len(60);
  const std::size_t cap = first + rest + 5 + kRangeReserve;
  EXPECT_EQ(fitting_subranges(RangeBuilder(cap), parts, 64, ReconBound::infinity(), FitMode::WithRest, 5), 1u);
  EXPECT_EQ(fitting_subranges(RangeBuilder(cap - 1), parts, 64, ReconBound::infinity(), FitMode::WithRest, 5), 0u);
}

}  // namespace
}  // namespace corvetail::core
