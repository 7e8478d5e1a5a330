/*
 * Trims by moving two byte offsets inward, one whole UTF-8 character at a time, and returns a view
 * into the caller's text, which must outlive it. Bytes that do not decode stop the trimming and
 * are kept.
 */
#include "core/crypto/unicode_trim.hpp"

#include <cstdint>

namespace corvetail::core {

namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character that starts at `at`; 0 bytes when it is not well-formed UTF-8.
std::size_t decode_at(std::string_view text, std::size_t at, std::uint32_t& c) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits. E2 80 83 has length 3, so E2 & 0F gives 2, and
  // two shifts by six bits make 0x2003, an em space.
  c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(next)) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  return length;
}

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && is_continuation(static_cast<unsigned char>(text[at]))) --at;
  return at;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::uint32_t c = 0;
  while (begin < text.size()) {
    const std::size_t length = decode_at(text, begin, c);
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Text that is all white space has begin at its end already, so this loop is skipped and the
  // result is empty.
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    // The decoded length must reach exactly to end, otherwise stray continuation bytes after a
    // space would be cut off with it.
    if (decode_at(text, start, c) != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvetail::core
