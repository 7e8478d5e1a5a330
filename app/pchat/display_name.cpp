#include "app/pchat/display_name.hpp"

#include "core/identity/unicode_text.hpp"

namespace corvetail::app {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string without_controls(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x20 || byte == 0x7F) continue;
    // U+0080–U+009F are C2 80 – C2 9F in UTF-8.
    if (byte == 0xC2 && at + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[at + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++at;
        continue;
      }
    }
    kept.push_back(name[at]);
  }
  return kept;
}

// A character starts at every byte that is not a continuation byte.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(text[at])) continue;
    if (chars == max_chars) return text.substr(0, at);
    ++chars;
  }
  return text;
}

}  // namespace

std::string clean_display_name(std::string_view name) {
  const std::string kept = without_controls(name);
  return std::string(first_chars(core::trim_white_space(kept), kShownNameMaxChars));
}

}  // namespace corvetail::app
