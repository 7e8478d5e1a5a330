/*
 * Pins safety_number to fixed answers and checks that swapping its two arguments does not change
 * the result. An answer is a list of five groups of five decimal digits, kept as strings so that
 * leading zeros survive. The inputs run from peer ids down to empty byte strings, so the function
 * must work on raw bytes and not just on well-formed ids.
 */
#include "core/crypto/safety_number.hpp"

#include <gtest/gtest.h>

#include "../records/pchat_samples.hpp"

namespace corvetail::core {
namespace {

// Expected lists computed separately with Python's hashlib.

TEST(SafetyNumber, KnownAnswerForTwoPeerIdsInEitherOrder) {
  const auto peer_with_key_of = [](std::uint8_t byte) {
    std::array<std::uint8_t, 32> key;
    key.fill(byte);
    return pchat_samples::peer_around(key);
  };
  const Bytes first = peer_with_key_of(1);
  const Bytes second = peer_with_key_of(2);
  const SafetyNumber expected = {"50208", "41755", "11425", "62134", "72230"};
  EXPECT_EQ(safety_number(first, second), expected);
  EXPECT_EQ(safety_number(second, first), expected);
}

TEST(SafetyNumber, AShorterPrefixIsHashedFirst) {
  // The first two bytes tie, so length decides: {1, 2} goes before {1, 2, 3} whichever argument it
  // arrives in.
  const SafetyNumber expected = {"68117", "17541", "84159", "46699", "39928"};
  EXPECT_EQ(safety_number(Bytes{1, 2}, Bytes{1, 2, 3}), expected);
  EXPECT_EQ(safety_number(Bytes{1, 2, 3}, Bytes{1, 2}), expected);
}

TEST(SafetyNumber, TheSeparatorKeepsTheBoundaryBetweenTheStrings) {
  // Both pairs join to "abc", so without a separator in the hashed bytes they would give the same
  // list.
  EXPECT_EQ(safety_number(to_bytes("ab"), to_bytes("c")), (SafetyNumber{"14967", "17123", "82658", "84928", "57480"}));
  EXPECT_EQ(safety_number(to_bytes("a"), to_bytes("bc")), (SafetyNumber{"37002", "02730", "86883", "50232", "09010"}));
}

TEST(SafetyNumber, GroupsKeepTheirLeadingZeros) {
  EXPECT_EQ(safety_number(Bytes{3, 0}, to_bytes("x")), (SafetyNumber{"53103", "61957", "17181", "94994", "00708"}));
  EXPECT_EQ(safety_number(Bytes{}, Bytes{}), (SafetyNumber{"08997", "29040", "09712", "28788", "13098"}));
}

TEST(SafetyNumber, IdenticalInputsGiveOneList) {
  const Bytes peer = pchat_samples::peer_of(pchat_samples::keypair(1));
  EXPECT_EQ(safety_number(peer, peer), safety_number(peer, peer));
  EXPECT_NE(safety_number(peer, peer), safety_number(peer, pchat_samples::peer_of(pchat_samples::keypair(2))));
}

}  // namespace
}  // namespace corvetail::core
