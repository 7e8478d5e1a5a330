/*
 * Checks that clean_display_name drops control and direction characters, trims the ends and cuts
 * the name to a number of characters. A table pairs each raw name with what is kept under the
 * default bound, and a second test passes other bounds.
 */
#include "core/identity/display_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvetail::core {
namespace {

// The count is of pieces, not bytes: repeat("ñ", 200) is 200 characters in 400 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Names a stranger could pick to break the page or the sentence a name is written into.
TEST(DisplayName, HostileNamesLoseWhatActsOnTheTextAroundThem) {
  struct Case {
    const char* what;
    std::string name;
    std::string kept;
  };
  // The bound is 64 characters, so 70 emoji of four bytes keep 64 of them, 256 bytes. Dropping
  // comes before cutting: 100 overrides followed by 100 "ñ" still give 64 "ñ". Trimming must also
  // reach blanks that a dropped character had shielded, as in " U+202E  Bea ". Some literals are
  // split so that a following letter such as "C" is not read into the hex escape.
  const Case cases[] = {
      {"blanks and a newline at the ends", "  Ana\n", "Ana"},
      {"controls only", "\x01\x02\t\r\n", ""},
      {"DEL and a C1 control inside", "A\x7F" "B\xC2\x85" "C", "ABC"},
      {"Unicode white space at the ends", "\xE3\x80\x80 Zoë \xE2\x80\x83", "Zoë"},
      {"right-to-left override in front", "\xE2\x80\xAE" "anA", "anA"},
      {"every embedding and override", "\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x80\xAC" "c\xE2\x80\xAD" "d\xE2\x80\xAE" "e", "abcde"},
      {"isolates", "\xE2\x81\xA6" "a\xE2\x81\xA7" "b\xE2\x81\xA8" "c\xE2\x81\xA9", "abc"},
      {"direction marks", "\xE2\x80\x8E" "Ana\xE2\x80\x8F\xD8\x9C", "Ana"},
      {"line and paragraph separators inside", "An\xE2\x80\xA8" "a\xE2\x80\xA9", "Ana"},
      {"an override hiding behind blanks", " \xE2\x80\xAE  Bea ", "Bea"},
      {"Arabic letters stay", "\xD8\xB3\xD9\x84\xD9\x85\xD9\x89", "\xD8\xB3\xD9\x84\xD9\x85\xD9\x89"},
      {"emoji and accents stay", "Jos\xC3\xA9 \xF0\x9F\x98\x80", "Jos\xC3\xA9 \xF0\x9F\x98\x80"},
      {"ill-formed bytes become U+FFFD", "A\xFF" "B", "A\xEF\xBF\xBD" "B"},
      {"5,003 characters", repeat("x", 5003), repeat("x", 64)},
      {"64 characters of four bytes", repeat("\xF0\x9F\x98\x80", 70), repeat("\xF0\x9F\x98\x80", 64)},
      {"the cut counts after the dropping", repeat("\xE2\x80\xAE", 100) + repeat("ñ", 100), repeat("ñ", 64)},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_display_name(c.name), c.kept) << c.what;
}

TEST(DisplayName, OtherBoundsCountCharacters) {
  // A bound above the default is honoured, here 128 characters in 256 bytes, and a bound of 0
  // gives an empty name.
  EXPECT_EQ(clean_display_name(repeat("ñ", 200), 128), repeat("ñ", 128));
  EXPECT_EQ(clean_display_name("Ana", 0), "");
}

}  // namespace
}  // namespace corvetail::core
