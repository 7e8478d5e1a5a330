/*
 * Encoding packs three bytes into a 24-bit group and cuts it into four 6-bit characters, with a
 * shorter last group. Decoding instead streams: it shifts 6 bits in per character and emits a byte
 * whenever 8 are waiting.
 */
#include "p2p/util/base64url.hpp"

#include <array>
#include <cstdint>

namespace corvetail {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_value_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kValue = make_value_table();

}  // namespace

std::string base64url_encode(ByteView bytes, Base64Padding padding) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 0x3f]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    text.push_back(kAlphabet[(group >> 18) & 0x3f]);
    text.push_back(kAlphabet[(group >> 12) & 0x3f]);
    if (rest == 2) text.push_back(kAlphabet[(group >> 6) & 0x3f]);
    // One leftover byte makes two characters and takes "==", two make three and take "=".
    if (padding == Base64Padding::Padded) text.append(3 - rest, '=');
  }
  return text;
}

Result<Bytes> base64url_decode(std::string_view text) {
  // A single leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return fail("invalid base64url length");
  Bytes bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int value = kValue[static_cast<unsigned char>(c)];
    if (value < 0) return fail("invalid base64url character");
    // At most 6 bits wait here before the shift, so 12 matter afterwards; the mask discards bits
    // already emitted.
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xffff;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bit_count));
    }
  }
  // "QQ" decodes to 0x41 with four zero bits left, while "QR" leaves 0001 and is refused, so two
  // texts cannot decode to the same bytes.
  if ((bits & ((1u << bit_count) - 1)) != 0) return fail("non-zero trailing bits in base64url");
  return bytes;
}

}  // namespace corvetail
