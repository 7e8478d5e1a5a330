/*
 * Checks that truncate_utf8 counts its limit in bytes, backs up to a character boundary when the
 * limit falls inside one, and hands back a view instead of a copy.
 */
#include "core/util/truncate_utf8.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(TruncateUtf8, CutsOnlyOnCharacterBoundaries) {
  const std::string_view a_enye_b = "a\xc3\xb1" "b";  // "añb": 4 bytes
  const std::string_view four_byte = "\xf0\x9f\x98\x80";  // one 4-byte character
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view expected;
  };
  // A limit of 2 lands between the two bytes of the ñ and gives "a"; when the first character
  // alone exceeds the limit, the result is empty.
  const Case cases[] = {
      {a_enye_b, 0, ""},
      {a_enye_b, 1, "a"},
      {a_enye_b, 2, "a"},
      {a_enye_b, 3, "a\xc3\xb1"},
      {a_enye_b, 4, a_enye_b},
      {a_enye_b, 100, a_enye_b},
      {four_byte, 3, ""},
      {four_byte, 4, four_byte},
      {"", 0, ""},
      {"abcdefgh", 8, "abcdefgh"},
      {"abcdefghi", 8, "abcdefgh"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_utf8(c.text, c.limit), c.expected) << c.text << " limit " << c.limit;
  }
}

TEST(TruncateUtf8, ReturnsAViewOfTheSameBytes) {
  const std::string text = "group-id-0123456789";
  const std::string_view cut = truncate_utf8(text, 8);
  EXPECT_EQ(cut.data(), text.data());
  EXPECT_EQ(cut, "group-id");
}

}  // namespace
}  // namespace corvetail::core
