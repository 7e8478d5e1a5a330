#include "core/util/truncate_utf8.hpp"

namespace corvetail::core {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The byte at the cut begins the first character left out, unless it continues one.
  for (std::size_t cut = max_bytes; cut >= 1; --cut) {
    if (!is_continuation_byte(text[cut])) return text.substr(0, cut);
  }
  return text.substr(0, 0);
}

}  // namespace corvetail::core
