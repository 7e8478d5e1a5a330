/*
 * Checks that a user profile survives encoding and decoding, that empty input decodes to the
 * defaults, and that an unknown field is accepted but not kept.
 */
#include "core/records/user_identity.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(UserIdentityRecord, ZeroBytesIsTheDefaultProfile) {
  auto decoded = decode_user_identity({});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, UserIdentity{});
}

TEST(UserIdentityRecord, RoundTripKeepsTheSignatureAsIs) {
  UserIdentity u{Bytes(38, 9), "Ana", "cid", 1'600'000'000, Bytes{0xDE, 0xAD}};
  auto decoded = decode_user_identity(encode_user_identity(u));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, u);
}

TEST(UserIdentityRecord, UnknownFieldSixIsLostWhenWrittenBack) {
  // 0x32 is the tag of field 6 with wire type 2 (6 * 8 + 2 = 50), followed by length 2. The
  // decoder has to step over those two bytes without an error.
  const Bytes input = {0x12, 0x03, 'A', 'n', 'a', 0x32, 0x02, 'x', 'y'};
  auto decoded = decode_user_identity(input);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(decoded->display_name, "Ana");
  EXPECT_EQ(encode_user_identity(*decoded), (Bytes{0x12, 0x03, 'A', 'n', 'a'}));
}

}  // namespace
}  // namespace corvetail::core
