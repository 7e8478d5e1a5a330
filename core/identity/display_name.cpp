/*
 * Cleans a display name in a fixed order: repair the UTF-8, drop the code points that
 * is_name_breaking lists, trim the ends, cut to length. The helpers walk the text one sequence at
 * a time and trust its lead bytes, so they depend on the repair coming first.
 */
#include "core/identity/display_name.hpp"

#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// The length of the well-formed sequence that begins with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t decode(std::string_view sequence) {
  const auto byte = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[at])); };
  switch (sequence.size()) {
    case 1: return byte(0);
    // The masks strip the length and continuation markers: C3 A9 gives 3 << 6 | 0x29, which is
    // U+00E9.
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

// Precondition: `text` is well-formed UTF-8, so every lead byte has its whole sequence.
std::string without_name_breaking(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    const std::string_view sequence = text.substr(at, length);
    if (!is_name_breaking(decode(sequence))) kept.append(sequence);
    at += length;
  }
  return kept;
}

}  // namespace

bool is_name_breaking(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0x2028 || c == 0x2029) return true;
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string clean_display_name(std::string_view name, std::size_t max_chars) {
  const std::string well_formed = is_utf8(name) ? std::string(name) : utf8_lossy(as_bytes(name));
  const std::string kept = without_name_breaking(well_formed);
  // Trimming follows the dropping because a removed mark can hide white space: in U+200E, space,
  // "Ana", the space reaches the edge only once the mark is gone.
  return std::string(utf8_first_chars(trim_white_space(kept), max_chars));
}

}  // namespace corvetail::core
