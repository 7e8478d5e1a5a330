#include "p2p/util/utf8.hpp"

#include <gtest/gtest.h>

namespace corvetail {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  const std::vector<Bytes> valid = {
      {},
      to_bytes("plain ascii text longer than eight bytes"),
      {0xC3, 0xA9},              // é
      {0xE2, 0x82, 0xAC},        // €
      {0xF0, 0x9F, 0x98, 0x80},  // 😀
      {0xED, 0x9F, 0xBF},        // U+D7FF, just below the surrogates
      {0xEE, 0x80, 0x80},        // U+E000, just above them
      {0xF4, 0x8F, 0xBF, 0xBF},  // U+10FFFF
      {0x00},
  };
  for (const auto& bytes : valid) EXPECT_TRUE(is_utf8(bytes)) << testing::PrintToString(bytes);
}

TEST(Utf8, RefusesMalformedText) {
  const std::vector<Bytes> invalid = {
      {0x80},                    // lone continuation byte
      {0xC0, 0x80},              // overlong NUL
      {0xC1, 0xBF},              // overlong
      {0xE0, 0x80, 0x80},        // overlong three-byte form
      {0xF0, 0x80, 0x80, 0x80},  // overlong four-byte form
      {0xED, 0xA0, 0x80},        // surrogate U+D800
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
      {0xF5, 0x80, 0x80, 0x80},
      {0xE2, 0x82},              // truncated
      {0xE2, 0x28, 0xA1},        // bad continuation
      {0xFF},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 0xC3},  // truncated after a fast-path run
  };
  for (const auto& bytes : invalid) EXPECT_FALSE(is_utf8(bytes)) << testing::PrintToString(bytes);
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                                      // well-formed: unchanged
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                                  // one bad byte
      {"\xE2\x82", "\xEF\xBF\xBD"},                                        // truncated: one subpart
      {"\xE2\x82" "a", "\xEF\xBF\xBD" "a"},                                // cut short by ASCII
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong: two subparts
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // surrogate: three
      {"\xF0\x9F\x98" "\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // broken then whole emoji
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(as_bytes(c.bytes)), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Utf8, PrefixCutsOnlyOnCharacterBoundaries) {
  const std::string_view a_enye_b = "a\xc3\xb1" "b";  // "añb": 4 bytes
  const std::string_view four_byte = "\xf0\x9f\x98\x80";  // one 4-byte character
  struct Case {
    std::string_view text;
    std::size_t limit;
    std::string_view expected;
  };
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
    EXPECT_EQ(utf8_prefix(c.text, c.limit), c.expected) << c.text << " limit " << c.limit;
  }
}

TEST(Utf8, SuffixAndFirstCharsNeverSplitACharacter) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view suffix;
    std::string_view first_chars;
  };
  const Case cases[] = {
      {"", 3, "", ""},
      {"abc", 0, "", ""},
      {"abcdef", 3, "def", "abc"},
      {"ab", 5, "ab", "ab"},
      // "xñyz": the suffix of 3 bytes would start inside ñ, so it takes ñ whole;
      // the first 2 characters are x and ñ (3 bytes).
      {"x\xc3\xb1yz", 3, "\xc3\xb1yz", "x\xc3\xb1y"},
      {"x\xc3\xb1yz", 2, "yz", "x\xc3\xb1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_suffix(c.text, c.count), c.suffix) << c.text << " " << c.count;
    EXPECT_EQ(utf8_first_chars(c.text, c.count), c.first_chars) << c.text << " " << c.count;
  }
}

TEST(Utf8, BoundaryFunctionsReturnViewsOfTheSameBytes) {
  const std::string text = "group-id-0123456789";
  EXPECT_EQ(utf8_prefix(text, 8).data(), text.data());
  EXPECT_EQ(utf8_first_chars(text, 8).data(), text.data());
  EXPECT_EQ(utf8_suffix(text, 4).data(), text.data() + text.size() - 4);
  EXPECT_EQ(trim_white_space("  " + text).size(), text.size());
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  abc  ", "abc"},
      {"a b", "a b"},                                          // inner space stays
      {"\xC2\xA0" "abc" "\xE3\x80\x80", "abc"},                // no-break space, ideographic space
      {"\xE2\x80\xA8" "abc" "\xC2\x85", "abc"},                // line separator, next line
      {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},            // zero-width space is not White_Space
      {"\xC0\xA0" "abc", "\xC0\xA0" "abc"},                    // an overlong space is no space
      {"abc\xE2\x82", "abc\xE2\x82"},                          // a broken end is kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.expected) << testing::PrintToString(std::string(c.text));
  }
}

TEST(Utf8, SplitsAtRunsOfWhiteSpace) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"one", {"one"}},
      {" one  two\tthree\n", {"one", "two", "three"}},
      {"one\xE3\x80\x80two", {"one", "two"}},                    // ideographic space
      {"caf\xC3\xA9 \xFF", {"caf\xC3\xA9", "\xFF"}},             // a bad byte is part of a word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_white_space(c.text), c.words) << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace corvetail
