/*
 * Checks hex encoding in both cases, and decoding with the exact error for each kind of bad input.
 */
#include "p2p/util/hex.hpp"

#include <gtest/gtest.h>

namespace corvetail {
namespace {

TEST(Hex, EncodesInEitherCase) {
  const Bytes bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa0ff");
  EXPECT_EQ(hex_encode(bytes, HexCase::Upper), "000FA0FF");
  EXPECT_EQ(hex_encode_upper(bytes), "000FA0FF");
  EXPECT_EQ(hex_encode(Bytes{}), "");
}

TEST(Hex, DecodesBothCases) {
  EXPECT_EQ(hex_decode("00Aaff").value(), (Bytes{0x00, 0xaa, 0xff}));
  EXPECT_EQ(hex_decode("").value(), Bytes{});
}

TEST(Hex, RefusesAnythingButPairsOfDigits) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Length is judged before the digits: "00 " has three characters and reports odd length despite
  // its blank, while " 00 " has four and reports the character. A "0x" prefix is not skipped.
  for (const Case& c : {Case{"abc", "odd hex length"}, Case{"0x00", "invalid hex character"},
                        Case{"0g", "invalid hex character"}, Case{" 00 ", "invalid hex character"},
                        Case{"00 ", "odd hex length"}}) {
    auto decoded = hex_decode(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvetail
