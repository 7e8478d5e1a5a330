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

// Two messages written in one minute share the head of their time-ordered ids.
TEST(ShortId, AMessageIdIsToldByItsRandomEndWhenItsHeadIsItsTime) {
  struct Case {
    std::string_view id;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0190f3a2-7b1c-7c01-9a4e-1f2e3d4c5b6a", "3d4c5b6a"},  // version 7
      {"0190f3a2-7b1c-7c02-8b4e-aa2e3d4c5b6b", "3d4c5b6b"},  // same minute, another message
      {"6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b", "6f1e2d3c"},  // version 4: random from its start
      {"0190f3a2-7b1c-7c01-9a4e-1f2e3d4c5b6", "0190f3a2"},   // one digit short: not a UUID
      {"msg-1", "msg-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_chars(c.id), c.expected) << c.id;
  }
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
