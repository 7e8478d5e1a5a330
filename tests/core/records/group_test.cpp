/*
 * Pins how a Group is written and read: the round trip, the exact bytes for default and repeated
 * fields, and the record name in errors.
 */
#include "core/records/group.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

TEST(GroupRecord, RoundTripOfEveryField) {
  Group g{"g1",    "Nombre", "Descripción", "avatar", Bytes(38, 3), 1'690'000'000, {"t1", "t2"}, {"x"}, 42, "Creador",
          -1'690'000'000'123'456'789, "Nombre de antes"};
  auto decoded = decode_group(encode_group(g));
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(*decoded, g);
}

TEST(GroupRecord, EmptyListsAndZeroMembersAreNotWritten) {
  Group g;
  g.id = "a";
  g.creator_name = "c";
  // 0x52 is field 10 with a length (10 * 8 + 2). It follows field 1 directly, so the unset fields
  // between them cost no bytes.
  EXPECT_EQ(encode_group(g), (Bytes{0x0A, 0x01, 'a', 0x52, 0x01, 'c'}));
}

TEST(GroupRecord, TagsAreWrittenOncePerElementInOrder) {
  Group g;
  g.tags = {"a", "b"};
  EXPECT_EQ(encode_group(g), (Bytes{0x42, 0x01, 'a', 0x42, 0x01, 'b'}));
}

TEST(GroupRecord, FailuresNameGroup) {
  // 0xFF can't occur in UTF-8, so the one-byte name in field 2 is refused.
  auto decoded = decode_group(Bytes{0x12, 0x01, 0xFF});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().text(),
            "failed to decode Protobuf message: Group.name: invalid string value: data is not UTF-8 encoded");
}

}  // namespace
}  // namespace corvetail::core
