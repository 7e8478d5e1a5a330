/*
 * Holds the pchat records to their wire format: exact bytes, round trips, size limits, and the
 * error given for malformed input. The four signed record types report failures as a RecordError,
 * while the index decoder returns an error with a path that names the nested field. Decoding here
 * is about form only; the rules on field contents are tested apart, in the check functions. The
 * samples such as request() and link() supply complete records for the round trips.
 */
#include "core/records/pchat_records.hpp"

#include <gtest/gtest.h>

#include "core/records/pchat_index.hpp"
#include "pchat_samples.hpp"

namespace corvetail::core {
namespace {

using namespace pchat_samples;

TEST(PchatRecords, EncodeFieldsUnderTheirNumbersAndTypes) {
  // Most values repeat their field number, so two swapped fields would show in the bytes. A tag is
  // the number times 8 plus the wire type: 0x0A is field 1 with a length, 0x18 is field 3 as a
  // varint, and 0x7A is field 15, the last number whose tag fits one byte. 300 becomes 0xAC 0x02.
  // The preview is a nested record, so 0x62 is followed by its length, 8.
  ChatRequestV1 request{{1}, {2}, 3, {4}, "R", {6}, 2, {8}, {9}, "G", 300, Preview{1, "t", {0x0C}}, {13}, {14}, {15}};
  EXPECT_EQ(encode_chat_request_v1(request),
            (Bytes{0x0A, 1, 1, 0x12, 1, 2, 0x18, 3, 0x22, 1, 4, 0x2A, 1, 'R', 0x32, 1, 6, 0x38, 2, 0x42, 1, 8,
                   0x4A, 1, 9, 0x52, 1, 'G', 0x58, 0xAC, 0x02, 0x62, 8, 0x08, 1, 0x12, 1, 't', 0x1A, 1, 0x0C,
                   0x6A, 1, 13, 0x72, 1, 14, 0x7A, 1, 15}));
  EXPECT_EQ(encode_chat_accept_v1(ChatAcceptV1{{1}, 2, {3}, {4}, "B", 300, {5}}),
            (Bytes{0x0A, 1, 1, 0x10, 2, 0x1A, 1, 3, 0x22, 1, 4, 0x2A, 1, 'B', 0x30, 0xAC, 0x02, 0x3A, 1, 5}));
  EXPECT_EQ(encode_delivery_record(DeliveryRecordV1{{1}, {2}, {3}, 1, 2, 300, {4}}),
            (Bytes{0x0A, 1, 1, 0x12, 1, 2, 0x1A, 1, 3, 0x20, 1, 0x28, 2, 0x30, 0xAC, 0x02, 0x3A, 1, 4}));
  EXPECT_EQ(encode_link_v1(LinkV1{{1}, "N", {2}, {3}, {4}, 2, 300, {5}}),
            (Bytes{0x0A, 1, 1, 0x12, 1, 'N', 0x1A, 1, 2, 0x22, 1, 3, 0x2A, 1, 4, 0x30, 2, 0x38, 0xAC, 0x02, 0x42, 1, 5}));
}

TEST(PchatRecords, RoundTrip) {
  ChatRequestV1 with_preview = request();
  with_preview.signature = Bytes(64, 1);
  ChatRequestV1 without_preview = with_preview;
  without_preview.preview.reset();
  ChatRequestV1 empty_preview = with_preview;
  empty_preview.preview = Preview{};  // present, every field default: written as an empty record

  // The three variants keep an absent preview apart from a present but empty one. If the encoder
  // dropped the empty record, the third would come back without a preview and fail the comparison.
  for (const ChatRequestV1& r : {with_preview, without_preview, empty_preview}) {
    auto back = decode_chat_request_v1(encode_chat_request_v1(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
  }
  auto accept_back = decode_chat_accept_v1(encode_chat_accept_v1(accept()));
  ASSERT_TRUE(accept_back);
  EXPECT_EQ(*accept_back, accept());
  auto delivery_back = decode_delivery_record(encode_delivery_record(delivery()));
  ASSERT_TRUE(delivery_back);
  EXPECT_EQ(*delivery_back, delivery());
  auto link_back = decode_link_v1(encode_link_v1(link()));
  ASSERT_TRUE(link_back);
  EXPECT_EQ(*link_back, link());
}

// The unknown tag 0xA0 0x01 is 32 + 128 = 160, or 20 * 8 + 0. The decoder has to read its value,
// 7, to find where the next field starts.
TEST(PchatRecords, DecodersSkipUnknownFieldsAndKeepTheLastOccurrence) {
  // peer [1], unknown field 20 (varint), peer [2]
  auto record = decode_delivery_record(Bytes{0x0A, 1, 1, 0xA0, 0x01, 7, 0x0A, 1, 2});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->peer, Bytes{2});
}

TEST(PchatRecords, SizeLimitsComeBeforeParsing) {
  // Filler that is a valid record (one unknown bytes field) up to the given size.
  const auto filler = [](std::size_t size) {
    Bytes bytes = {0xA2, 0x01, 0x00, 0x00};  // field 20, length as a two-byte varint
    // The four header bytes are part of the size. For 16384 the body is 16380 = 127 * 128 + 124,
    // so the length bytes become 0xFC 0x7F. Two bytes carry lengths up to 16383, so this filler
    // works for sizes up to 16387.
    const std::size_t body = size - bytes.size();
    bytes[2] = static_cast<std::uint8_t>(0x80 | (body & 0x7F));
    bytes[3] = static_cast<std::uint8_t>(body >> 7);
    bytes.resize(size, 0);
    return bytes;
  };
  EXPECT_TRUE(decode_chat_request_v1(filler(16'384)));
  EXPECT_EQ(decode_chat_request_v1(filler(16'385)).error(), RecordError::TooLarge);
  // A run of 0xFF is no valid record and would give BadFormat if it were parsed. TooLarge shows
  // that the size is looked at first, so an oversized input costs no parsing.
  EXPECT_EQ(decode_chat_request_v1(Bytes(16'385, 0xFF)).error(), RecordError::TooLarge);
  EXPECT_TRUE(decode_chat_accept_v1(filler(16'384)));
  EXPECT_EQ(decode_chat_accept_v1(filler(16'385)).error(), RecordError::TooLarge);
  EXPECT_TRUE(decode_delivery_record(filler(4'096)));
  EXPECT_EQ(decode_delivery_record(filler(4'097)).error(), RecordError::TooLarge);
}

TEST(PchatRecords, MalformedInputIsBadFormat) {
  // Cutting one byte off a valid encoding leaves its last field short, so this case fails at the
  // very end of the input, while the others fail at their first field.
  const Bytes request_bytes = encode_chat_request_v1(request());
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"truncated", Bytes(request_bytes.begin(), request_bytes.end() - 1)},
      {"wire type of a text field", {0x2D, 0, 0, 0, 0}},      // requester_name as 32-bit
      {"text not UTF-8", {0x2A, 2, 0xC3, 0x28}},               // requester_name
      {"preview text not UTF-8", {0x62, 4, 0x12, 2, 0xC3, 0x28}},
      {"length past the end", {0x0A, 5, 1}},
      {"unfinished varint", {0x18, 0x80}},
      {"field number zero", {0x00, 1}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_chat_request_v1(c.bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), RecordError::BadFormat) << c.name;
  }
  // The other decoders map their failures to the same error: text that is not UTF-8 in field 5, an
  // unfinished varint in field 4, and a stray continuation byte as the link's name.
  EXPECT_EQ(decode_chat_accept_v1(Bytes{0x2A, 1, 0xFF}).error(), RecordError::BadFormat);
  EXPECT_EQ(decode_delivery_record(Bytes{0x20, 0x80}).error(), RecordError::BadFormat);
  EXPECT_EQ(decode_link_v1(Bytes{0x12, 1, 0x80}).error(), RecordError::BadFormat);
}

TEST(PchatRecords, ErrorTextsAreTheUserFacingSentences) {
  EXPECT_EQ(record_error_text(RecordError::BadFormat), "formato mal formado");
  EXPECT_EQ(record_error_text(RecordError::BadSignature), "firma ausente o inválida");
  EXPECT_EQ(record_error_text(RecordError::Decrypt), "no se pudo descifrar (manipulado o clave equivocada)");
  EXPECT_EQ(record_error_text(RecordError::TooLarge), "excede el tamaño máximo");
  EXPECT_EQ(record_error_text(RecordError::UnsupportedVersion), "versión o suite no soportada");
  EXPECT_EQ(record_error_text(RecordError::WeakKem), "clave de encapsulación débil");
  EXPECT_EQ(record_error_text(RecordError::Expired), "caducado");
  EXPECT_EQ(record_error_text(RecordError::BadIdentity), "identidad no válida para esta operación");
  // Fixes the number as well as the text, so an enumerator put in before this one, which would
  // shift it, makes the test fail.
  EXPECT_EQ(static_cast<int>(RecordError::BadIdentity), 7);
}

TEST(PchatIndex, DecodesEveryListAndIgnoresThePadding) {
  // The second chat comes after the padding, away from the first. Elements of a repeated field may
  // be spread over the message, and the decoder has to collect them in the order they arrive.
  const Bytes wire = {
      0x08, 1,                                                    // version
      0x12, 8, 0x0A, 1, 1, 0x32, 1, 'x', 0x50, 1,                 // chats: chat_id, name, verified
      0x1A, 5, 0x0A, 1, 'g', 0x18, 2,                             // groups: id, key_version
      0x22, 5, 0x0A, 1, 1, 0x18, 5,                               // blocked: peer, blocked_at
      0x28, 1,                                                    // allow_from_groups
      0x30, 3,                                                    // inbox_epoch
      0x3A, 7, 0x0A, 1, 1, 0x28, 1, 0x30, 3,                      // link_tokens: token, used, n
      0x40, 9,                                                    // updated_at
      0x4A, 2, 0, 0,                                              // padding
      0x12, 2, 0x58, 1,                                           // a second chat: created_by_me
  };
  auto index = decode_index_v1(wire);
  ASSERT_TRUE(index) << index.error().text();
  // Only the fields present on the wire are set here; the comparison covers the rest, so they must
  // keep their defaults. Nothing is set for the two padding bytes.
  IndexV1 expected;
  expected.version = 1;
  expected.chats.resize(2);
  expected.chats[0].chat_id = {1};
  expected.chats[0].name = "x";
  expected.chats[0].verified = true;
  expected.chats[1].created_by_me = true;
  expected.groups.resize(1);
  expected.groups[0].id = "g";
  expected.groups[0].key_version = 2;
  expected.blocked.resize(1);
  expected.blocked[0].peer = {1};
  expected.blocked[0].blocked_at = 5;
  expected.allow_from_groups = true;
  expected.inbox_epoch = 3;
  expected.link_tokens.resize(1);
  expected.link_tokens[0].token = {1};
  expected.link_tokens[0].used = true;
  expected.link_tokens[0].n = 3;
  expected.updated_at = 9;
  EXPECT_EQ(*index, expected);
}

TEST(PchatIndex, FailuresNameTheNestedField) {
  auto bad_name = decode_index_v1(Bytes{0x12, 3, 0x32, 1, 0xFF});
  ASSERT_FALSE(bad_name);
  ASSERT_EQ(bad_name.error().path.size(), 2u);
  // The path runs from the inside out: entry 0 is the field that failed, and the following entry
  // is the field of the outer record that contains it.
  EXPECT_EQ(bad_name.error().path[0], (p2p::protobuf::PathEntry{"ChatEntry", "name"}));
  EXPECT_EQ(bad_name.error().path[1], (p2p::protobuf::PathEntry{"IndexV1", "chats"}));

  // 0x48 is field 9 as a varint (9 * 8 + 0), but padding is a bytes field. Its content is ignored,
  // yet its wire type is still checked.
  auto padding_as_number = decode_index_v1(Bytes{0x48, 1});
  ASSERT_FALSE(padding_as_number);
  EXPECT_EQ(padding_as_number.error().path.at(0), (p2p::protobuf::PathEntry{"IndexV1", "padding"}));
}

}  // namespace
}  // namespace corvetail::core
