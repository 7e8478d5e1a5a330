/*
 * Writes each byte as two digits, high half first, and reads such pairs back; a bad pair ends
 * decoding with an error and discards the bytes gathered so far.
 */
#include "p2p/util/hex.hpp"

namespace corvetail {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_encode(ByteView bytes, HexCase letter_case) {
  const char* digits = letter_case == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0f]);
  }
  return text;
}

Result<Bytes> hex_decode(std::string_view text) {
  // Must precede the loop, which reads text[i + 1] unchecked; empty text passes and gives empty
  // bytes.
  if (text.size() % 2 != 0) return fail("odd hex length");
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit_value(text[i]);
    int low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0) return fail("invalid hex character");
    // "2f" gives 2 << 4 | 15 = 47.
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace corvetail
