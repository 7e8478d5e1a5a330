/*
 * Checks with a table of inputs that unusable entries are dropped and counted and that the rest
 * come back sorted and unique.
 */
#include "app/pchat/normalize_text_entries.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvetail::app {
namespace {

constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();

TEST(NormalizeTextEntries, DropsWhatCannotBeUsedAndOrdersTheRestWithoutRepeats) {
  struct Case {
    const char* name;
    std::vector<TextEntry> in;
    std::vector<TextEntry> out;
    std::size_t dropped;
  };
  // A repeat vanishes without counting as dropped: of the four entries in the first case two stay
  // and only the empty text counts. Texts compare by byte, so "B" (66) comes before "a" (97).
  const std::vector<Case> cases = {
      {"repeats and an empty text", {{"b", 1}, {"a", 1}, {"b", 1}, {"", 2}}, {{"a", 1}, {"b", 1}}, 1},
      {"by number first, then by text", {{"a", 9}, {"z", 2}, {"B", 9}}, {{"z", 2}, {"B", 9}, {"a", 9}}, 0},
      {"texts of 128 bytes stay, longer ones go",
       {{std::string(128, 'x'), 1}, {std::string(129, 'x'), 1}},
       {{std::string(128, 'x'), 1}},
       1},
      {"the largest number goes, the one below stays", {{"a", kLargest}, {"a", kLargest - 1}}, {{"a", kLargest - 1}}, 1},
      {"nothing", {}, {}, 0},
  };
  for (const auto& c : cases) {
    const auto normalized = normalize_text_entries(c.in);
    EXPECT_EQ(normalized.entries, c.out) << c.name;
    EXPECT_EQ(normalized.dropped, c.dropped) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::app
