#include "p2p/util/short_id.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

#include <gtest/gtest.h>

namespace corvetail {
namespace {


TEST(ShortId, HeadsAndTails) {
  EXPECT_EQ(first_chars("0123456789abcdef"), "01234567");
  EXPECT_EQ(first_chars("0123456789abcdef", 16), "0123456789abcdef");
  EXPECT_EQ(first_chars("short"), "short");
  EXPECT_EQ(last_chars(p2p::kVectorPeerText), "Umo7R3pq");
}

TEST(ShortId, OtherIdsKeepHeadAndTail) {
  struct Case {
    std::string_view id;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"0123456789abcdef", "0123456789abcdef"},            // 16: whole
      {"0123456789abcdefg", "01234567...bcdefg"},         // 17: 8 + "..." + 6
      {p2p::kVectorPeerText, "12D3KooW...o7R3pq"},
      // A multi-byte character is never split at either cut.
      {"0123456\xc3\xb1" "89abcdef\xc3\xb1" "bcde", "0123456...\xc3\xb1" "bcde"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_id(c.id), c.expected) << c.id;
  }
}

}  // namespace
}  // namespace corvetail
