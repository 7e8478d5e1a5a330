#include <gtest/gtest.h>

#include "p2p/protobuf/utf8.hpp"

namespace corvetail::p2p::protobuf {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  const std::vector<Bytes> valid = {
      {},
      to_bytes("plain ascii text longer than eight bytes"),
      {0xC3, 0xA9},              // é
      {0xE2, 0x82, 0xAC},        // €
      {0xF0, 0x9F, 0x98, 0x80},  // 😀
      {0xED, 0x9F, 0xBF},        // U+D7FF, just below the surrogates
      {0xEE, 0x80, 0x80},        // U+E000, just above them
      {0xF4, 0x8F, 0xBF, 0xBF},  // U+10FFFF
      {0x00},
  };
  for (const auto& bytes : valid) EXPECT_TRUE(is_utf8(bytes)) << testing::PrintToString(bytes);
}

TEST(Utf8, RefusesMalformedText) {
  const std::vector<Bytes> invalid = {
      {0x80},                    // lone continuation byte
      {0xC0, 0x80},              // overlong NUL
      {0xC1, 0xBF},              // overlong
      {0xE0, 0x80, 0x80},        // overlong three-byte form
      {0xF0, 0x80, 0x80, 0x80},  // overlong four-byte form
      {0xED, 0xA0, 0x80},        // surrogate U+D800
      {0xF4, 0x90, 0x80, 0x80},  // above U+10FFFF
      {0xF5, 0x80, 0x80, 0x80},
      {0xE2, 0x82},              // truncated
      {0xE2, 0x28, 0xA1},        // bad continuation
      {0xFF},
      {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 0xC3},  // truncated after a fast-path run
  };
  for (const auto& bytes : invalid) EXPECT_FALSE(is_utf8(bytes)) << testing::PrintToString(bytes);
}

}  // namespace
}  // namespace corvetail::p2p::protobuf
