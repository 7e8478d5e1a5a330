/*
 * Feeds hand-built avcC records to repair_avcc and checks the three bytes it may rewrite in place,
 * then sends such a record through prepare_cached_piece, sealed and plain. Both tests share one
 * builder, and the profile offset holds only for its layout. The cases expect a repair only when
 * profile and compatibility are both zero and the first NAL is an SPS with a nonzero profile.
 */
#include "app/media_server/segments/avcc_repair.hpp"

#include <gtest/gtest.h>

#include "core/crypto/media_object.hpp"

namespace corvetail::app {
namespace {

// An avcC record (type first) with one SPS, inside a little init-like buffer.
Bytes with_avcc(std::uint8_t profile, std::uint8_t compatibility, std::uint8_t level, Bytes sps) {
  Bytes out{0, 0, 0, 40, 's', 't', 's', 'd', 'a', 'v', 'c', 'C', 1, profile, compatibility, level, 0xFF, 0xE1,
            0, static_cast<std::uint8_t>(sps.size())};
  out.insert(out.end(), sps.begin(), sps.end());
  out.insert(out.end(), {1, 0, 4, 0x68, 0xEB, 0xE3, 0xCB});
  return out;
}

// Four size bytes, "stsd", "avcC" and the version byte come first: 4 + 4 + 4 + 1 = 13. Changing
// the builder's prefix moves this.
constexpr std::size_t kProfile = 13;  // offset of the profile byte in `with_avcc`'s buffer
const Bytes kHighSps{0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9};

TEST(AvccRepair, TakesProfileCompatibilityAndABlankLevelFromTheSps) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool changed;
    std::uint8_t profile, compatibility, level;
  };
  // The first record is complete and the blank one follows it, so a search that went on past the
  // first would return true.
  Bytes second = with_avcc(0x42, 0xC0, 0x1E, kHighSps);
  const Bytes blank = with_avcc(0, 0, 0, kHighSps);
  second.insert(second.end(), blank.begin(), blank.end());
  const Case cases[] = {
      {"blank profile and level", with_avcc(0, 0, 0, kHighSps), true, 0x64, 0x00, 0x28},
      {"level already set", with_avcc(0, 0, 0x1F, kHighSps), true, 0x64, 0x00, 0x1F},
      {"profile set", with_avcc(0x4D, 0, 0, kHighSps), false, 0x4D, 0x00, 0x00},
      {"compatibility set", with_avcc(0, 0x40, 0, kHighSps), false, 0x00, 0x40, 0x00},
      {"first NAL not an SPS", with_avcc(0, 0, 0, {0x68, 0x64, 0x00, 0x28}), false, 0, 0, 0},
      {"SPS profile_idc 0", with_avcc(0, 0, 0, {0x67, 0x00, 0x00, 0x28}), false, 0, 0, 0},
      {"only the first avcC is looked at", second, false, 0x42, 0xC0, 0x1E},
  };
  for (const Case& c : cases) {
    // The repair writes into its argument, so each case works on a copy and keeps its original
    // size for the last check.
    Bytes bytes = c.bytes;
    EXPECT_EQ(repair_avcc(bytes), c.changed) << c.name;
    EXPECT_EQ(bytes[kProfile], c.profile) << c.name;
    EXPECT_EQ(bytes[kProfile + 1], c.compatibility) << c.name;
    EXPECT_EQ(bytes[kProfile + 2], c.level) << c.name;
    EXPECT_EQ(bytes.size(), c.bytes.size()) << c.name;
  }
  Bytes clipped = with_avcc(0, 0, 0, kHighSps);
  // The record type starts at 8 and the SPS at 20, so its level is byte 23; a 23-byte buffer ends
  // at index 22.
  clipped.resize(8 + 15);  // one byte short of the SPS level
  EXPECT_FALSE(repair_avcc(clipped));
  Bytes none{'a', 'v', 'c'};
  EXPECT_FALSE(repair_avcc(none));
}

TEST(AvccRepair, CachedPiecesAreDecryptedThenRepairedAndSegmentsNeverTouched) {
  const Bytes plain = with_avcc(0, 0, 0, kHighSps);
  const core::SealedMedia sealed = core::encrypt_convergent(plain);
  const auto init = prepare_cached_piece(true, "cid", sealed.key_hex, sealed.sealed);
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)[kProfile], 0x64);
  // The same sealed bytes, passed as a segment, must come back with their blank profile.
  const auto segment = prepare_cached_piece(false, "cid", sealed.key_hex, sealed.sealed);
  EXPECT_EQ(segment, plain);
  // Without a key the bytes are taken as already plain.
  EXPECT_EQ(prepare_cached_piece(false, "cid", std::nullopt, plain), plain);
  Bytes damaged = sealed.sealed;
  // One flipped bit must fail decryption and give no piece at all.
  damaged.back() ^= 1;
  EXPECT_FALSE(prepare_cached_piece(true, "cid", sealed.key_hex, damaged));
}

}  // namespace
}  // namespace corvetail::app
