/*
 * Checks the held codec, whose request lists ids of a group and whose response carries one bit per
 * id, each message ending in a proof field. The builders take announced counts apart from the
 * content, so a test can make the two disagree. Reads are then checked at their bounds, bit by
 * bit, and cut at each length.
 */
#include "core/node/held_codec.hpp"

#include <gtest/gtest.h>

#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

const HeldCodec kHeldCodec;

auto read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return kHeldCodec.read_request(s); }, script, consumed);
}
auto read_response(const Bytes& script) {
  return read_with([](auto& s) { return kHeldCodec.read_response(s); }, script);
}

// The defaults form a valid request, so a case names just the field it bends. `count` is the
// number announced and `ids` the number really written.
struct RequestShape {
  std::size_t group_id = 4;
  std::uint32_t count = 1;
  std::uint32_t ids = 1;
  std::size_t id = 8;
  std::size_t proof = 32;
};

Bytes request(const RequestShape& shape) {
  Bytes script;
  put_field(script, std::string(shape.group_id, 'g'));
  put_u32(script, shape.count);
  for (std::uint32_t i = 0; i < shape.ids; ++i) put_field(script, std::string(shape.id, 'i'));
  put_field(script, std::string(shape.proof, 'p'));
  return script;
}

/// `count` bits announced, then `bytes` of them as given, then an empty proof.
Bytes response(std::uint32_t count, Bytes bits, std::size_t proof = 0) {
  Bytes script;
  put_u32(script, count);
  script.insert(script.end(), bits.begin(), bits.end());
  put_field(script, std::string(proof, 'p'));
  return script;
}

TEST(HeldCodec, RequestFieldsAtTheirBoundsReadAndPastThemNameTheField) {
  struct Case {
    const char* what;
    RequestShape shape;
    const char* error;  // none: it reads
  };
  // Each limit appears twice, at the last accepted value and one past it: 256 for the group id,
  // 1000 ids, 128 for an id and 64 for the proof. An empty group id or send id is refused, while
  // an empty list or proof is fine.
  const Case cases[] = {
      {"longest group id", {.group_id = 256}, nullptr},
      {"empty group id", {.group_id = 0}, "group_id length out of range"},
      {"group id too long", {.group_id = 257}, "group_id length out of range"},
      {"a thousand ids", {.count = 1000, .ids = 1000}, nullptr},
      {"no id, no proof", {.count = 0, .ids = 0, .proof = 0}, nullptr},
      {"too many ids", {.count = 1001, .ids = 0}, "too many send ids"},
      {"longest id", {.id = 128}, nullptr},
      {"empty id", {.id = 0}, "send id length out of range"},
      {"id too long", {.id = 129}, "send id length out of range"},
      {"longest proof", {.proof = 64}, nullptr},
      {"proof too long", {.proof = 65}, "member_proof too long"},
  };
  for (const auto& c : cases) {
    auto read = read_request(request(c.shape));
    if (c.error) {
      expect_invalid(read, c.error);
      // A refused read has no value to inspect.
      continue;
    }
    ASSERT_TRUE(read) << c.what << ": " << read.error().to_string();
    EXPECT_EQ(read->group_id.size(), c.shape.group_id) << c.what;
    EXPECT_EQ(read->ids.size(), c.shape.ids) << c.what;
    EXPECT_EQ(read->member_proof.size(), c.shape.proof) << c.what;
  }
  // Refused on its count, before any id is read.
  std::size_t consumed = 0;
  expect_invalid(read_request(request({.count = 1001, .ids = 5}), &consumed), "too many send ids");
  // Group id length, its 4 characters and the count: 12 bytes, with the five ids left unread.
  EXPECT_EQ(consumed, 4u + 4u + 4u);
}

TEST(HeldCodec, ResponseBitsRunInRequestOrderAndTheirPaddingIsZero) {
  // Bits run from the highest of each byte: 0xB0 is 1011 0000 and 0x40 is 0100 0000, so ten bits
  // take the first byte and the leading 01 of the second. The other six are padding.
  auto read = read_response(response(10, {0xB0, 0x40}, 32));
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->held, (std::vector<bool>{true, false, true, true, false, false, false, false, false, true}));
  EXPECT_EQ(read->member_proof.size(), 32u);
  // 1000 bits fill 125 bytes exactly, so there is no padding and every bit may be set.
  EXPECT_EQ(read_response(response(1000, Bytes(125, 0xFF))).value().held.size(), 1000u);
  // 0x60 is 0110 0000: its third bit is the eleventh of the message, the first one of padding.
  expect_invalid(read_response(response(10, {0xB0, 0x60})), "held padding bits set");
  expect_invalid(read_response(response(1001, {})), "too many held bits");
  expect_invalid(read_response(response(0, {}, 65)), "member_proof too long");
}

TEST(HeldCodec, AMessageCutAnywhereIsCutShort) {
  const auto asked = request({.count = 2, .ids = 2});
  // Cutting from 1 byte up to the whole size covers every shorter message, the empty one included.
  // For this request that is 72 cuts: 8 for the group id, 4 for the count, 24 for the ids and 36
  // for the proof.
  for (std::size_t n = 1; n <= asked.size(); ++n) expect_cut_short(read_request(cut(asked, n)));
  const auto answered = response(10, {0xB0, 0x40}, 32);
  for (std::size_t n = 1; n <= answered.size(); ++n) expect_cut_short(read_response(cut(answered, n)));
}

}  // namespace
}  // namespace corvetail::core
