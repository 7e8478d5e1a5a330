/*
 * Feeds hand-written Protobuf bytes to decode_sample and compares the resulting record, or the
 * error with its path, against an exact expectation. Writing the bytes by hand reaches forms an
 * ordinary encoder does not produce, such as padded varints, stray group ends and lengths that
 * overrun. Two builders generate nested input for the depth limits, one from known records and one
 * from groups under an unknown field number.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tests/p2p/protobuf/sample_record.hpp"

namespace corvetail::p2p::protobuf::testing {
namespace {

// Starts the text of each decoding error; the field path and the description follow it.
constexpr const char* prefix = "failed to decode Protobuf message: ";

struct Malformed {
  const char* what;
  // A key is the field number times 8 plus the wire type. 0x1A is 3 * 8 + 2, field 3 sent
  // length-delimited, and 0x0E is 1 * 8 + 6, a wire type that does not exist. The key 0x80 0x80
  // 0x80 0x80 0x10 decodes to 16 shifted left by 28, which is 4294967296 and one too large for 32
  // bits.
  Bytes input;
  std::string text;  // after the common prefix
};

// Field 20 is unknown to Sample: keys 0xA0 0x01 (varint) ... 0xA5 0x01 (32-bit).
const std::vector<Malformed> malformed_inputs = {
    {"truncated key", {0x80}, "invalid varint"},
    {"key above 32 bits", {0x80, 0x80, 0x80, 0x80, 0x10}, "invalid key value: 4294967296"},
    {"wire type 6", {0x0E}, "invalid wire type value: 6"},
    {"wire type 7", {0x0F}, "invalid wire type value: 7"},
    {"field number 0", {0x00, 0x01}, "invalid tag value: 0"},
    {"field number 0, length-delimited", {0x02, 0x00}, "invalid tag value: 0"},
    {"int64 sent length-delimited", {0x1A, 0x00}, "Sample.count: invalid wire type: LengthDelimited (expected Varint)"},
    {"string sent as varint", {0x08, 0x01}, "Sample.name: invalid wire type: Varint (expected LengthDelimited)"},
    {"string sent as end group", {0x0C}, "Sample.name: invalid wire type: EndGroup (expected LengthDelimited)"},
    {"double sent as 32-bit", {0x3D, 0, 0, 0, 0}, "Sample.score: invalid wire type: ThirtyTwoBit (expected SixtyFourBit)"},
    {"records sent as start group", {0x53}, "Sample.children: invalid wire type: StartGroup (expected LengthDelimited)"},
    {"truncated varint value", {0x18, 0x80}, "Sample.count: invalid varint"},
    {"11-byte varint", {0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "Sample.count: invalid varint"},
    {"10th varint byte above 1", {0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, "Sample.count: invalid varint"},
    {"short fixed64", {0x41, 1, 2, 3, 4, 5, 6, 7}, "Sample.stamp: buffer underflow"},
    {"string length beyond input", {0x0A, 0x05, 'a'}, "Sample.name: buffer underflow"},
    {"truncated string length", {0x0A, 0x80}, "Sample.name: invalid varint"},
    {"bytes length beyond input", {0x12, 0x02, 0x00}, "Sample.blob: buffer underflow"},
    {"invalid UTF-8", {0x0A, 0x01, 0xFF}, "Sample.name: invalid string value: data is not UTF-8 encoded"},
    {"invalid UTF-8 in a list", {0x4A, 0x01, 'a', 0x4A, 0x02, 0xC0, 0x80}, "Sample.items: invalid string value: data is not UTF-8 encoded"},
    {"invalid UTF-8 nested", {0x52, 0x03, 0x0A, 0x01, 0xFF}, "Inner.label: Sample.children: invalid string value: data is not UTF-8 encoded"},
    {"nested twice", {0x52, 0x05, 0x12, 0x03, 0x0A, 0x01, 0xFF}, "Inner.label: Inner.nested: Sample.children: invalid string value: data is not UTF-8 encoded"},
    {"nested length beyond input", {0x52, 0x05, 0x0A}, "Sample.children: buffer underflow"},
    {"nested field overruns its record", {0x52, 0x02, 0x0A, 0x03, 'a', 'b', 'c'}, "Sample.children: delimited length exceeded"},
    {"unknown field inside nested overruns input", {0x52, 0x02, 0xA5, 0x01}, "Sample.children: buffer underflow"},
    {"unknown varint truncated", {0xA0, 0x01, 0x80}, "invalid varint"},
    {"unknown 64-bit short", {0xA1, 0x01, 0, 0, 0}, "buffer underflow"},
    {"unknown length beyond input", {0xA2, 0x01, 0x05, 0x00}, "buffer underflow"},
    {"unknown 32-bit short", {0xA5, 0x01, 0, 0, 0}, "buffer underflow"},
    {"stray end group", {0xA4, 0x01}, "unexpected end group tag"},
    {"group closed by another number", {0xA3, 0x01, 0xAC, 0x01}, "unexpected end group tag"},
    {"unterminated group", {0xA3, 0x01, 0xA0, 0x01, 0x05}, "invalid varint"},
    {"bad key inside group", {0xA3, 0x01, 0x0F}, "invalid wire type value: 7"},
};

TEST(ProtobufReader, MalformedInputFailsWithExactText) {
  for (const auto& c : malformed_inputs) {
    // Two limits in the table are easy to miss. Nine varint bytes carry 63 bits, so a tenth may
    // add just one and 0x02 there is refused. A string of 3 bytes inside a record of 2 fails on
    // the record's own length, even though the input does hold those bytes.
    auto decoded = decode_sample(c.input);
    ASSERT_FALSE(decoded.has_value()) << c.what;
    EXPECT_EQ(decoded.error().text(), prefix + c.text) << c.what;
  }
}

TEST(ProtobufReader, ErrorPathIsInnermostFirst) {
  // The bytes open field 10 with 5 bytes, then field 2 of that record with 3, then field 1 of the
  // next with the single byte 0xFF. The error starts at the label, and each enclosing record adds
  // its entry after it.
  auto decoded = decode_sample(Bytes{0x52, 0x05, 0x12, 0x03, 0x0A, 0x01, 0xFF});
  ASSERT_FALSE(decoded);
  const std::vector<PathEntry> expected = {{"Inner", "label"}, {"Inner", "nested"}, {"Sample", "children"}};
  EXPECT_EQ(decoded.error().path, expected);
  EXPECT_EQ(decoded.error().description, "invalid string value: data is not UTF-8 encoded");
}

TEST(ProtobufReader, EmptyInputIsTheDefaultRecord) {
  auto decoded = decode_sample({});
  ASSERT_TRUE(decoded);
  // No field is required, so zero bytes are a complete message and not a truncated one.
  EXPECT_EQ(*decoded, Sample{});
}

TEST(ProtobufReader, UnknownFieldsOfEveryWireTypeAreDropped) {
  // Known fields stand before and after the unknown ones, so `count` is read correctly only if
  // each skip ends on the exact byte. The last key decodes to 0xFFFFFFF8, which is field 536870911
  // with wire type 0.
  const Bytes input = {
      0x0A, 0x01, 'x',                                     // name "x"
      0xA0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  // varint
      0xA1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8,                  // 64-bit
      0xA2, 0x01, 0x03, 0xFF, 0xFE, 0xFD,                  // length-delimited, not UTF-8
      0xA3, 0x01, 0xA8, 0x01, 0x07, 0xB3, 0x01, 0xB4, 0x01, 0xAA, 0x01, 0x00, 0xA4, 0x01,  // group with a group inside
      0xA5, 0x01, 1, 2, 3, 4,                              // 32-bit
      0x18, 0x07,                                          // count 7
      0xF8, 0xFF, 0xFF, 0xFF, 0x0F, 0x01,                  // largest field number, varint
  };
  auto decoded = decode_sample(input);
  ASSERT_TRUE(decoded) << decoded.error().text();
  Sample expected;
  expected.name = "x";
  expected.count = 7;
  EXPECT_EQ(*decoded, expected);
  // Unknown fields are not kept for re-encoding: what comes back out is the name and the count
  // alone.
  EXPECT_EQ(encode_sample(*decoded), (Bytes{0x0A, 0x01, 'x', 0x18, 0x07}));
}

TEST(ProtobufReader, LastOccurrenceWinsAndRepeatedFieldsAppend) {
  // The two `items` entries have other fields between them, so appending must not depend on
  // repeated values being adjacent.
  const Bytes input = {0x0A, 0x01, 'a', 0x4A, 0x01, '1', 0x18, 0x05, 0x0A, 0x01, 'b',
                       0x4A, 0x01, '2', 0x18, 0x06, 0x52, 0x00, 0x52, 0x02, 0x0A, 0x00};
  auto decoded = decode_sample(input);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->name, "b");
  EXPECT_EQ(decoded->count, 6);
  EXPECT_EQ(decoded->items, (std::vector<std::string>{"1", "2"}));
  // The first child is empty and the second sets its label to an empty string. Both equal a
  // default Inner, so a field sent empty cannot be told from one left out.
  EXPECT_EQ(decoded->children, (std::vector<Inner>{{}, {}}));
}

TEST(ProtobufReader, VarintWidthsAndSignedness) {
  struct Case {
    const char* what;
    Bytes input;
    Sample expected;
  };
  Sample max_count;
  // Nine bytes of 0x80 add nothing, and the tenth sets bit 63 alone, which read as a signed 64-bit
  // number is the minimum.
  max_count.count = std::numeric_limits<std::int64_t>::min();
  Sample low_bits;
  // The bytes decode to 4294967297, or 2^32 + 1; keeping the low 32 bits leaves 1 and is not an
  // error.
  low_bits.small = 1;
  Sample minus_one;
  // A negative int32 is sent sign-extended to 64 bits, which takes ten bytes; its low 32 bits are
  // all ones, so it reads back as -1.
  minus_one.signed32 = -1;
  Sample flag;
  flag.flag = true;
  Sample padded;
  // The input 0x81 0x80 0x00 spends three bytes on the value 1; trailing groups of zero bits are
  // accepted.
  padded.count = 1;
  const std::vector<Case> cases = {
      {"10-byte varint ending in 0x01", {0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, max_count},
      {"uint32 keeps the low 32 bits", {0x20, 0x81, 0x80, 0x80, 0x80, 0x10}, low_bits},
      {"int32 from a 10-byte negative", {0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, minus_one},
      {"bool true for any non-zero", {0x30, 0x02}, flag},
      {"non-minimal varint", {0x18, 0x81, 0x80, 0x00}, padded},
  };
  for (const auto& c : cases) {
    auto decoded = decode_sample(c.input);
    ASSERT_TRUE(decoded) << c.what << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, c.expected) << c.what;
  }
}

// Sample.children → Inner.nested → … `levels` records deep.
Bytes nested_records(int levels) {
  Bytes body;  // innermost Inner, empty
  // Builds from the inside out, because a record's length must be known before its key and length
  // can be written in front of it. Two levels give 0x52 0x02 0x12 0x00.
  for (int level = levels; level >= 1; --level) {
    Bytes outer;
    // The outermost record is field 10 of Sample; those inside it are field 2 of Inner.
    outer.push_back(level == 1 ? 0x52 : 0x12);
    std::uint64_t length = body.size();
    // Writes the length as a varint, low seven bits first, with the high bit set while more
    // follows: 200 becomes 0xC8 0x01. The test comes at the end so that a length of 0 still writes
    // its one byte.
    do {
      std::uint8_t byte = length & 0x7F;
      length >>= 7;
      outer.push_back(length ? byte | 0x80 : byte);
    } while (length);
    append(outer, body);
    body = std::move(outer);
  }
  return body;
}

TEST(ProtobufReader, RecordsNestAtMostOneHundredLevels) {
  EXPECT_TRUE(decode_sample(nested_records(100)));
  auto too_deep = decode_sample(nested_records(101));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().description, "recursion limit reached");
  // Each level adds its entry on the way out, including the one that was refused, so 101 levels
  // give 101 entries with the outermost last.
  EXPECT_EQ(too_deep.error().path.size(), 101u);
  EXPECT_EQ(too_deep.error().path.back(), (PathEntry{"Sample", "children"}));
}

// Field 20 as `levels` groups, each inside the one before.
Bytes nested_groups(int levels) {
  Bytes out;
  // Starts come first and ends after, so each end closes the innermost group still open. Two
  // levels give 0xA3 0x01 twice, then 0xA4 0x01 twice.
  for (int i = 0; i < levels; ++i) append(out, Bytes{0xA3, 0x01});
  for (int i = 0; i < levels; ++i) append(out, Bytes{0xA4, 0x01});
  return out;
}

TEST(ProtobufReader, SkippedGroupsNestAtMostOneHundredLevels) {
  EXPECT_TRUE(decode_sample(nested_groups(100)));
  auto too_deep = decode_sample(nested_groups(101));
  ASSERT_FALSE(too_deep);
  // Skipped groups belong to no known field, so the error carries no path and the description
  // follows the prefix directly.
  EXPECT_EQ(too_deep.error().text(), std::string(prefix) + "recursion limit reached");
}

}  // namespace
}  // namespace corvetail::p2p::protobuf::testing
