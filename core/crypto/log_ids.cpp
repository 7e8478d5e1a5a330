/*
 * Shortens text by UTF-8 characters, not bytes.
 */
#include "core/crypto/log_ids.hpp"

namespace corvetail::core {

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    // Continuation bytes (10xxxxxx) stay with their lead byte: two characters of "aéb" are three
    // bytes.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

}  // namespace corvetail::core
