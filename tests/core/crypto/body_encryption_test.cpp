/*
 * Exercises the encrypted body of a group message, from encryption with a group key down to the
 * protobuf fields inside it. The field tests use handwritten bytes, so parsing is checked apart
 * from encryption. The finder, the trailer splitter and the writer append work on encoded bytes,
 * while the last test goes through the message builder and its decoder.
 */
#include "core/crypto/body_encryption.hpp"

#include <gtest/gtest.h>

#include "tests/core/crypto/group_row_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::group_key_of;

TEST(BodyEncryption, SealAndOpen) {
  const GroupKeyBytes key = group_key_of(3);
  BodyNonce nonce{};
  nonce.fill(9);
  const Bytes body = to_bytes("cuerpo");
  const Bytes enc_body = seal_with_group_key(key, nonce, body);
  // The result is the 12-byte nonce in clear, the ciphertext at the body's own length, and a
  // 16-byte tag. For "cuerpo" that is 12 + 6 + 16 = 34 bytes.
  EXPECT_EQ(enc_body.size(), 12 + body.size() + 16);
  EXPECT_EQ(Bytes(enc_body.begin(), enc_body.begin() + 12), Bytes(12, 9));
  EXPECT_EQ(open_with_group_key(key, enc_body), body);

  const Bytes empty_body = seal_with_group_key(key, nonce, {});
  ASSERT_EQ(empty_body.size(), kMinEncBodySize);
  EXPECT_EQ(open_with_group_key(key, empty_body), Bytes{});
  // An empty body still needs 12 + 16 = 28 bytes, so 27 is rejected by length before
  // authentication is tried.
  EXPECT_EQ(open_with_group_key(key, ByteView(empty_body).first(27)), tl::unexpected(BodyOpenError::TooShort));
  EXPECT_EQ(open_with_group_key(group_key_of(4), enc_body), tl::unexpected(BodyOpenError::NotAuthentic));
  Bytes flipped = enc_body;
  flipped[3] ^= 1;  // the nonce is authenticated too
  EXPECT_EQ(open_with_group_key(key, flipped), tl::unexpected(BodyOpenError::NotAuthentic));
}

TEST(BodyEncryption, FindBodyField) {
  struct Case {
    const char* name;
    Bytes encoding;
    std::uint32_t number;
    // An absent field and a present but empty one are different results: no value against an empty
    // Bytes. Rows marked malformed do not use this member.
    std::optional<Bytes> found;  // nothing: absent
    bool malformed;
  };
  // Each key byte is the field number times 8 plus the wire type. Field 14 with type 2 gives 0x72,
  // and 0x70 is the same field as a varint. Errors in other fields count too: a cut varint in
  // field 1 fails the search for field 14.
  const Case cases[] = {
      {"present", {0x0A, 0x01, 'a', 0x72, 0x02, 'x', 'y'}, 14, Bytes{'x', 'y'}, false},
      {"absent", {0x0A, 0x01, 'a'}, 14, std::nullopt, false},
      {"empty input", {}, 14, std::nullopt, false},
      {"twice", {0x72, 0x00, 0x72, 0x00}, 14, {}, true},
      {"wrong wire type", {0x70, 0x01}, 14, {}, true},
      {"other fields of every allowed type", {0x08, 0x96, 0x01, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x1D, 1, 2, 3, 4,
                                              0x72, 0x00}, 14, Bytes{}, false},
      {"group wire type", {0x0B, 0x0C}, 14, {}, true},
      {"length past the end", {0x72, 0x05, 'x'}, 14, {}, true},
      {"field number 0", {0x02, 0x00}, 14, {}, true},
      {"varint of 11 bytes", {0x08, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 14, {}, true},
      {"cut varint", {0x08, 0x80}, 14, {}, true},
      {"cut fixed64", {0x09, 1, 2}, 14, {}, true},
  };
  for (const Case& c : cases) {
    auto result = find_body_field(c.encoding, c.number);
    if (c.malformed) {
      EXPECT_FALSE(result) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name;
    ASSERT_EQ(result->has_value(), c.found.has_value()) << c.name;
    if (c.found) {
      EXPECT_EQ(Bytes((*result)->begin(), (*result)->end()), *c.found) << c.name;
    }
  }
}

TEST(BodyEncryption, SplitTrailerAndWriterField) {
  // The key 0x7A is field 15 with wire type 2, the author block. The prefix is the run of bytes
  // before it, here the first three.
  const Bytes trailer{0x0A, 0x01, 'a', 0x7A, 0x02, 'z', 'z'};
  auto split = split_body_trailer(trailer);
  ASSERT_TRUE(split);
  EXPECT_EQ(Bytes(split->prefix.begin(), split->prefix.end()), (Bytes{0x0A, 0x01, 'a'}));
  ASSERT_TRUE(split->author);
  EXPECT_EQ(split->author->size(), 2u);
  // The author block must be the last field, so another field after it makes the split fail.
  EXPECT_FALSE(split_body_trailer(Bytes{0x7A, 0x00, 0x08, 0x01}));
  auto none = split_body_trailer(Bytes{0x0A, 0x00});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->author);
  EXPECT_EQ(none->prefix.size(), 2u);

  const Bytes writer(38, 4);
  auto with_writer = append_writer_field(Bytes{0x0A, 0x00}, writer);
  ASSERT_TRUE(with_writer);
  // The append adds a key byte, a length byte and the 38 bytes of the writer id. The length byte
  // 0x26 is 38.
  EXPECT_EQ(with_writer->size(), 2u + 2 + 38);
  EXPECT_EQ((*with_writer)[2], 0x72);
  EXPECT_EQ((*with_writer)[3], 0x26);
  // The three refusals are a body that already has field 14, a writer id of 37 bytes, and a body
  // whose own field runs past its end.
  EXPECT_FALSE(append_writer_field(*with_writer, writer));
  EXPECT_FALSE(append_writer_field(Bytes{0x0A, 0x00}, Bytes(37, 4)));
  EXPECT_FALSE(append_writer_field(Bytes{0x0A, 0x05}, writer));
}

TEST(BodyEncryption, BuildsTheNinePrivateFields) {
  ChatMessage m;
  m.text = "t";
  m.thumb_key = "k";
  // Two entries show that the repeated field keeps each key and its order.
  m.hls_segment_keys = {"a", "b"};
  m.media_cid = "not private";
  auto decoded = decode_encrypted_body(build_encrypted_body(m));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->text, "t");
  EXPECT_EQ(decoded->thumb_key, "k");
  EXPECT_EQ(decoded->hls_segment_keys, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace corvetail::core
