/*
 * Builds, parses and compares multihashes, which are a varint code, a length and a digest of at
 * most 64 bytes. Two ways of parsing are contrasted: read consumes one hash from the front of a
 * view, while from_bytes insists that the input holds nothing else.
 */
#include "p2p/multiformats/multihash.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p {
namespace {

TEST(Multihash, Sha256OfKnownInput) {
  // SHA-256("abc") from FIPS 180-2, behind the code 0x12 and the length 0x20.
  const Multihash hash = Multihash::sha2_256(as_bytes("abc"));
  EXPECT_EQ(hex_encode(hash.to_bytes()),
            "1220ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The identity digest is the data itself: code 00, length 05, then "hello". Nothing shortens it,
// so the 64-byte limit applies to the input.
TEST(Multihash, IdentityKeepsTheDataAndRefusesMoreThan64Bytes) {
  const Bytes data = to_bytes("hello");
  EXPECT_EQ(Multihash::identity(data)->to_bytes(), hex("000568656c6c6f"));
  EXPECT_TRUE(Multihash::identity(Bytes(64, 1)).has_value());
  EXPECT_FALSE(Multihash::identity(Bytes(65, 1)).has_value());
}

TEST(Multihash, ReadsExactlyOneAndLeavesTheRest) {
  const Bytes bytes = hex("1203aabbcc99");
  ByteView input = bytes;
  auto hash = Multihash::read(input);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->code(), 0x12u);
  EXPECT_EQ(hex_encode(hash->digest()), "aabbcc");
  // read moves the caller's view past the five bytes it used, leaving 99. from_bytes refuses the
  // same input because of that extra byte.
  EXPECT_EQ(input.size(), 1u);
  EXPECT_FALSE(Multihash::from_bytes(bytes).has_value());
  EXPECT_TRUE(Multihash::from_bytes(ByteView(bytes).first(5)).has_value());
}

TEST(Multihash, RefusesMalformedInput) {
  for (const char* text : {
           "",              // nothing
           "12",            // no length
           "1203aabb",      // digest shorter than its length
           "1241",          // length 65
           "8000" "00",     // code not minimally encoded
           "ffffffffffffffffffff01" "00",  // code past 64 bits
       }) {
    const Bytes bytes = hex(text);
    ByteView input = bytes;
    EXPECT_FALSE(Multihash::read(input).has_value()) << text;
    // A failed read leaves the view where it was, so the caller can still try the same bytes
    // another way.
    EXPECT_EQ(input.size(), bytes.size()) << text;
  }
}

// The code is compared first, so c sorts before a despite its longer digest. With equal codes, 01
// sorts before 0100, which extends it.
TEST(Multihash, EqualityAndOrder) {
  auto a = Multihash::wrap(0x12, hex("01")).value();
  auto b = Multihash::wrap(0x12, hex("0100")).value();
  auto c = Multihash::wrap(0x00, hex("0100")).value();
  EXPECT_EQ(a, Multihash::wrap(0x12, hex("01")).value());
  EXPECT_NE(a, b);
  EXPECT_LT(c, a);
  EXPECT_LT(a, b);
}

}  // namespace
}  // namespace corvetail::p2p
