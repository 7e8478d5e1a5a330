/*
 * Pins the Protobuf encoding of chat messages and of encrypted bodies with hand-written bytes and
 * round trips. Default values are left out when writing, while reading accepts fields in any
 * order, skips unknown ones and reports a malformed field by record and field name. Several inputs
 * spell out raw keys, where a key is the field number times 8 plus the wire type, written as a
 * varint.
 */
#include "core/records/chat_message.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

constexpr const char* prefix = "failed to decode Protobuf message: ";

// Gives every field a value other than its default, so that a field lost in either direction
// breaks the round trip. The two 38-byte ids are filled with different bytes, so swapping them
// would show as well. A new field should be set here too.
ChatMessage chat_media_message() {
  ChatMessage m;
  m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.group_id = "a1b2c3";
  m.sender_peer_id = Bytes(38, 0x24);
  m.sender_name = "Ana";
  m.timestamp = 1'700'000'000;
  m.text = "¡hola!";
  m.reply_to_id = "r1";
  m.media_cid = "cid-media";
  m.media_type = "video/mp4";
  m.media_filename = "v.mp4";
  m.media_size = 123'456'789;
  m.media_width = 1920;
  m.media_height = 1080;
  m.thumb_cid = "cid-thumb";
  m.thumb_data = Bytes{0xFF, 0xD8, 0xFF};
  m.hls_manifest = "#EXTM3U";
  m.hls_init_cid = "cid-init";
  m.hls_segment_cids = {"s0", "s1"};
  m.reshare_of_msg_id = "orig";
  m.media_enc = 1;
  m.media_key = "00ff";
  m.hls_init_key = "11ee";
  m.hls_segment_keys = {"k0", "k1"};
  m.enc_body = Bytes{0x80, 0x81};
  m.thumb_key = "22dd";
  m.seal = Bytes{0xC0};
  m.wire_sender = Bytes(38, 0x01);
  return m;
}

TEST(ChatMessageRecord, EmptyInputAndDefaultRecord) {
  // Empty input is a valid message with all defaults, and such a message encodes back to no bytes.
  auto message = decode_chat_message({});
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, ChatMessage{});
  EXPECT_TRUE(encode_chat_message(ChatMessage{}).empty());
  auto body = decode_encrypted_body({});
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, EncryptedBody{});
  EXPECT_TRUE(encode_encrypted_body(EncryptedBody{}).empty());
}

TEST(ChatMessageRecord, OnlyIdEncodesAsFourBytes) {
  ChatMessage m;
  m.id = "ab";
  EXPECT_EQ(encode_chat_message(m), (Bytes{0x0A, 0x02, 0x61, 0x62}));
}

TEST(ChatMessageRecord, EveryFieldRoundTripsInFieldOrder) {
  const ChatMessage m = chat_media_message();
  const Bytes encoded = encode_chat_message(m);
  auto decoded = decode_chat_message(encoded);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(*decoded, m);
  // The first and last keys show ascending order: field 1, then field 27 (0xDA 0x01).
  EXPECT_EQ(encoded.front(), 0x0A);
  // The message ends with a two-byte key, a one-byte length and the 38 bytes of wire_sender, so
  // that key starts 41 bytes before the end.
  EXPECT_EQ(encoded[encoded.size() - 38 - 3], 0xDA);
  EXPECT_EQ(encoded[encoded.size() - 38 - 2], 0x01);
}

TEST(ChatMessageRecord, LastIdWinsAndSegmentCidsAccumulate) {
  // Field 1 occurs twice and the second value replaces the first. Field 18 (key 0x92 0x01) is
  // repeated, so both values are kept in order although an id stands between them.
  const Bytes input = {0x0A, 0x01, 'x', 0x92, 0x01, 0x01, 'a', 0x0A, 0x01, 'y', 0x92, 0x01, 0x01, 'b'};
  auto m = decode_chat_message(input);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, "y");
  EXPECT_EQ(m->hls_segment_cids, (std::vector<std::string>{"a", "b"}));
}

TEST(ChatMessageRecord, Field28OfAnyWireTypeIsDropped) {
  // The keys run from 28 * 8 + 0 = 224 (0xE0 0x01) upwards, one per wire type; 0xE3 opens a group
  // and 0xE4 closes it.
  const std::vector<Bytes> unknown = {
      {0xE0, 0x01, 0x05},                      // varint
      {0xE1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8},    // 64-bit
      {0xE2, 0x01, 0x01, 0xFF},                // length-delimited
      {0xE3, 0x01, 0x08, 0x01, 0xE4, 0x01},    // group holding a field 1
      {0xE5, 0x01, 1, 2, 3, 4},                // 32-bit
  };
  for (const auto& field : unknown) {
    Bytes input = {0x0A, 0x02, 'a', 'b'};
    append(input, field);
    auto m = decode_chat_message(input);
    ASSERT_TRUE(m) << m.error().text();
    // Encoding again gives the id alone, which shows that the unknown field was not carried along.
    EXPECT_EQ(encode_chat_message(*m), (Bytes{0x0A, 0x02, 'a', 'b'}));
  }
}

TEST(ChatMessageRecord, MalformedFieldsNameTheField) {
  struct Case {
    Bytes input;
    std::string text;
  };
  // 0x28 is timestamp as a varint and 0x2A the same field with the wrong wire type. A 64-bit
  // varint has at most ten bytes, so eleven are refused, and the tenth may add only bit 63, so a
  // tenth byte of 0x02 overflows. The text case with length 4 has one byte left to read, and 0xC3
  // opens a two-byte character that never ends.
  const std::vector<Case> cases = {
      {{0x2A, 0x00}, "ChatMessage.timestamp: invalid wire type: LengthDelimited (expected Varint)"},
      {{0x28, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "ChatMessage.timestamp: invalid varint"},
      {{0x28, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, "ChatMessage.timestamp: invalid varint"},
      {{0x32, 0x04, 'a'}, "ChatMessage.text: buffer underflow"},
      {{0x32, 0x01, 0xC3}, "ChatMessage.text: invalid string value: data is not UTF-8 encoded"},
      {{0x92, 0x01, 0x01, 0xFF}, "ChatMessage.hls_segment_cids: invalid string value: data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    auto m = decode_chat_message(c.input);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().text(), prefix + c.text);
  }
  auto wrong_type = decode_chat_message(Bytes{0x2A, 0x00});
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().path, (std::vector<p2p::protobuf::PathEntry>{{"ChatMessage", "timestamp"}}));
}

TEST(ChatMessageRecord, MediaWidthKeepsLowThirtyTwoBits) {
  // The varint is 1 + 16 * 2^28 = 2^32 + 1. It is cut to 32 bits without an error, which leaves 1.
  auto m = decode_chat_message(Bytes{0x60, 0x81, 0x80, 0x80, 0x80, 0x10});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->media_width, 1u);
}

TEST(ChatMessageRecord, BytesFieldsTakeAnyBytes) {
  // Fields 24 and 26 hold bytes that would be refused in a string field, so no UTF-8 check may
  // apply to them.
  auto m = decode_chat_message(Bytes{0xC2, 0x01, 0x02, 0xFF, 0xFE, 0xD2, 0x01, 0x01, 0xC0});
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->enc_body, (Bytes{0xFF, 0xFE}));
  EXPECT_EQ(m->seal, (Bytes{0xC0}));
}

TEST(EncryptedBodyRecord, RoundTripAndSealingTrailerIsPassedOver) {
  EncryptedBody body;
  body.text = "t";
  body.sender_name = "n";
  body.thumb_data = {1, 2};
  body.hls_manifest = "m";
  body.media_filename = "f";
  body.media_key = "mk";
  body.hls_init_key = "ik";
  body.hls_segment_keys = {"a", "b"};
  body.thumb_key = "tk";
  Bytes encoded = encode_encrypted_body(body);
  auto plain = decode_encrypted_body(encoded);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, body);

  // Both lengths are below 128 and so fit one byte each. EncryptedBody has no member for these two
  // fields, and decoding must give the same body as without them.
  append(encoded, Bytes{0x72, 38});  // field 14: the writer's peer id
  append(encoded, Bytes(38, 0xAA));
  append(encoded, Bytes{0x7A, 103});  // field 15: the author trailer
  append(encoded, Bytes(103, 0xBB));
  auto sealed = decode_encrypted_body(encoded);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(*sealed, body);
}

TEST(EncryptedBodyRecord, InvalidUtf8TextNamesTheBodyField) {
  // 0xED 0xA0 begins the encoding of a surrogate, which UTF-8 does not allow.
  auto body = decode_encrypted_body(Bytes{0x0A, 0x02, 0xED, 0xA0});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().path, (std::vector<p2p::protobuf::PathEntry>{{"EncryptedBody", "text"}}));
  EXPECT_EQ(body.error().description, "invalid string value: data is not UTF-8 encoded");
}

}  // namespace
}  // namespace corvetail::core
