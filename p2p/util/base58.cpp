/*
 * Converts between byte strings and base58 by long multiplication: each input symbol multiplies
 * the number so far by the input base and is added as carry, over digits kept least significant
 * first and reversed at the end. Leading zeros do not change a number, so both directions count
 * them apart and put them back in front. Decoding checks the whole text first, so its main loop
 * can index the digit table untested.
 */
#include "p2p/util/base58.hpp"

#include <array>
#include <cstdint>

namespace corvetail {
namespace {

// Has entries for ASCII only, so a character must be known to be below 0x80 before it is used as
// an index; -1 marks those outside the alphabet.
constexpr std::array<std::int8_t, 128> make_digit_table() {
  std::array<std::int8_t, 128> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < kBase58Alphabet.size(); ++i) {
    table[static_cast<unsigned char>(kBase58Alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDigitValue = make_digit_table();

}  // namespace

std::string base58_encode(ByteView bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

  // Little-endian base-58 digits of the number the remaining bytes spell.
  std::vector<std::uint8_t> digits;
  // A byte needs log 256 / log 58, about 1.37, digits, so this reserve covers the longest result.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    std::uint32_t carry = bytes[i];
    for (auto& digit : digits) {
      // For bytes 01 00, digit 1 gives 256: 24 stays, carry 4 becomes a new digit, and the text is
      // "5R".
      carry += static_cast<std::uint32_t>(digit) << 8;
      digit = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }

  std::string text(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kBase58Alphabet[*it]);
  return text;
}

std::optional<Error> base58_invalid_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return Error{"provided string contained non-ascii character starting at byte " + std::to_string(i)};
    if (kDigitValue[c] < 0) {
      return Error{"provided string contained invalid character '" + std::string(1, text[i]) + "' at byte " +
                   std::to_string(i)};
    }
  }
  return std::nullopt;
}

Result<Bytes> base58_decode(std::string_view text) {
  if (auto error = base58_invalid_character(text)) return tl::unexpected(std::move(*error));
  std::size_t ones = 0;
  // Little-endian base-256 bytes of the number the digits spell.
  Bytes number;
  number.reserve(text.size() * 733 / 1000 + 1);
  bool leading = true;
  for (char c : text) {
    const int value = kDigitValue[static_cast<unsigned char>(c)];
    // Only a "1" before the first other digit stands for a zero byte; a later one must still
    // multiply the number by 58.
    if (leading && value == 0) {
      ++ones;
      continue;
    }
    leading = false;
    std::uint32_t carry = static_cast<std::uint32_t>(value);
    for (auto& byte : number) {
      carry += static_cast<std::uint32_t>(byte) * 58;
      byte = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      number.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }

  Bytes bytes(ones, 0);
  bytes.insert(bytes.end(), number.rbegin(), number.rend());
  return bytes;
}

}  // namespace corvetail
