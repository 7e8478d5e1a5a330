#include "p2p/protocols/identify/identify_message.hpp"

#include <gtest/gtest.h>

#include "p2p/protocols/identify/identify_frame.hpp"

namespace corvetail::p2p::identify {
namespace {

Bytes b(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

TEST(IdentifyMessage, WritesFieldsInSendOrderAndKeepsEmptyPresentFields) {
  IdentifyMessage message;
  message.protocol_version = "";
  message.agent_version = "a";
  message.public_key = b({0x09});
  message.listen_addrs = {b({0x01}), b({0x02})};
  message.observed_addr = Bytes{};
  message.protocols = {"/p"};
  // 5 (empty), 6, 1, 2, 2, 4 (empty), 3.
  Bytes expected = {0x2a, 0x00, 0x32, 0x01, 'a', 0x0a, 0x01, 0x09, 0x12, 0x01, 0x01,
                    0x12, 0x01, 0x02, 0x22, 0x00, 0x1a, 0x02, '/',  'p'};
  EXPECT_EQ(encode_identify_message(message), expected);
  EXPECT_EQ(decode_identify_message(expected).value(), message);
}

TEST(IdentifyMessage, AbsentOptionalFieldsStayAbsent) {
  auto decoded = decode_identify_message(Bytes{}).value();
  EXPECT_FALSE(decoded.public_key);
  EXPECT_FALSE(decoded.protocol_version);
  EXPECT_FALSE(decoded.observed_addr);
  EXPECT_TRUE(encode_identify_message(decoded).empty());
}

TEST(IdentifyMessage, OptionalFieldKeepsLastOccurrenceAndRepeatedKeepsAll) {
  Bytes wire = {0x32, 0x01, 'x', 0x12, 0x01, 0x07, 0x32, 0x01, 'y', 0x12, 0x01, 0x08};
  auto decoded = decode_identify_message(wire).value();
  EXPECT_EQ(decoded.agent_version, "y");
  EXPECT_EQ(decoded.listen_addrs, (std::vector<Bytes>{b({0x07}), b({0x08})}));
}

TEST(IdentifyMessage, UnknownFieldsAndKnownNumbersWithOtherWireTypesAreSkipped) {
  // field 8 as bytes, field 6 as a varint, field 9 as fixed32, then field 6 as text
  Bytes wire = {0x42, 0x02, 0xff, 0xfe, 0x30, 0x05, 0x4d, 1, 2, 3, 4, 0x32, 0x01, 'z'};
  auto decoded = decode_identify_message(wire).value();
  EXPECT_EQ(decoded.agent_version, "z");
  EXPECT_FALSE(decoded.public_key);
}

TEST(IdentifyMessage, Refusals) {
  struct Case {
    const char* name;
    Bytes wire;
  };
  const Case cases[] = {
      {"invalid UTF-8 protocol", {0x1a, 0x01, 0xff}},
      {"invalid UTF-8 agent version", {0x32, 0x02, 0xc0, 0x80}},
      {"start group", {0x43}},
      {"wire type 6", {0x46}},
      {"length past the end", {0x0a, 0x05, 0x01}},
      {"truncated key", {0x80}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_identify_message(c.wire)) << c.name;
}

TEST(IdentifyFrame, LimitIsCheckedFromThePrefixAlone) {
  Bytes at_limit = frame_record(Bytes(kMaxRecordSize, 0));
  auto accepted = scan_frame(at_limit);
  ASSERT_TRUE(std::holds_alternative<WholeFrame>(accepted));
  EXPECT_EQ(std::get<WholeFrame>(accepted).record.size(), kMaxRecordSize);
  EXPECT_EQ(std::get<WholeFrame>(accepted).consumed, at_limit.size());

  Bytes prefix_only = frame_record(Bytes(kMaxRecordSize + 1, 0));
  prefix_only.resize(3);
  auto refused = scan_frame(prefix_only);
  ASSERT_TRUE(std::holds_alternative<IoError>(refused));
  EXPECT_EQ(std::get<IoError>(refused).kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(std::get<IoError>(refused).to_string(), "message with 16385b exceeds maximum of 16384b");
}

TEST(IdentifyFrame, PrefixShapes) {
  struct Case {
    const char* name;
    Bytes buffer;
    const char* error;  // nullptr: needs more bytes
  };
  const Case cases[] = {
      {"empty", {}, nullptr},
      {"unfinished prefix", {0x80}, nullptr},
      {"unfinished record", {0x03, 0x01}, nullptr},
      {"two-byte zero", {0x80, 0x00}, "NotMinimal"},
      {"ten continuation bytes", Bytes(10, 0x80), "Overflow"},
      {"past 64 bits", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, "Overflow"},
  };
  for (const auto& c : cases) {
    auto scan = scan_frame(c.buffer);
    if (!c.error) {
      EXPECT_TRUE(std::holds_alternative<NeedMore>(scan)) << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<IoError>(scan)) << c.name;
    EXPECT_EQ(std::get<IoError>(scan).kind(), IoErrorKind::InvalidData) << c.name;
    EXPECT_EQ(std::get<IoError>(scan).to_string(), c.error) << c.name;
  }
}

TEST(IdentifyFrame, EmptyRecordIsAWholeFrame) {
  auto scan = scan_frame(Bytes{0x00, 0x42});
  ASSERT_TRUE(std::holds_alternative<WholeFrame>(scan));
  EXPECT_EQ(std::get<WholeFrame>(scan).consumed, 1u);
}

}  // namespace
}  // namespace corvetail::p2p::identify
