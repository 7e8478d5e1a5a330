/*
 * Walks backwards from a byte offset to find where the word ending there begins. Letters and
 * numbers of any script count, as do "-" and "_".
 */
#include "core/util/word_scan.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvetail::core {
namespace {

bool is_word_character(UChar32 c) { return c == '-' || c == '_' || (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))); }

}  // namespace

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto code_point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code_point);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

WordStart word_start_before(std::string_view text, std::size_t end) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  WordStart word{end, std::nullopt, false};
  auto i = static_cast<std::int32_t>(end);
  while (i > 0) {
    UChar32 c = 0;
    // Moves i back by one whole character. Ill-formed bytes give a negative c, which ends the
    // word.
    U8_PREV(s, 0, i, c);
    if (!is_word_character(c)) {
      word.stopped = true;
      return word;
    }
    // In "a foo-1" with end 7 this finishes at 2 with 'f', stopped by the space.
    word.position = static_cast<std::size_t>(i);
    word.first = static_cast<char32_t>(c);
  }
  return word;
}

}  // namespace corvetail::core
