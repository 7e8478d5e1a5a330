/*
 * Pins the shortened forms of peer, media and other ids as exact strings, so a change to any cut
 * length shows up here.
 */
#include "core/util/short_ids.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(ShortIds, PeerShortIsTheLastEightCharacters) {
  const auto peer = p2p::PeerId::from_str("12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq").value();
  EXPECT_EQ(peer_short(peer), "Umo7R3pq");
}

TEST(ShortIds, MediaIdsKeepTheirFirstSixteenCharacters) {
  EXPECT_EQ(media_id_short("0123456789abcdef0123456789abcdef"), "0123456789abcdef");
  EXPECT_EQ(media_id_short("short"), "short");
}

TEST(ShortIds, OtherIdsKeepHeadAndTail) {
  struct Case {
    std::string_view id;
    std::string_view expected;
  };
  // In the last case byte 8 falls inside the first two-byte character, so the head shrinks to 7
  // bytes; the 6-byte tail starts exactly on the second one and keeps it.
  const Case cases[] = {
      {"", ""},
      {"0123456789abcdef", "0123456789abcdef"},            // 16: whole
      {"0123456789abcdefg", "01234567...bcdefg"},         // 17: 8 + "..." + 6
      {"12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq", "12D3KooW...o7R3pq"},
      // A multi-byte character is never split at either cut.
      {"0123456\xc3\xb1" "89abcdef\xc3\xb1" "bcde", "0123456...\xc3\xb1" "bcde"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(id_short(c.id), c.expected) << c.id;
  }
}

}  // namespace
}  // namespace corvetail::core
