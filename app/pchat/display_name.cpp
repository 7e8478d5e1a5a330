/*
 * Makes a name that someone else chose presentable: a byte scan drops control characters, then the
 * edges are trimmed and the rest is cut by characters.
 */
#include "app/pchat/display_name.hpp"

#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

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

}  // namespace

std::string clean_display_name(std::string_view name, std::size_t max_chars) {
  // Controls go first, so a space hidden behind one, as in 0x01, space, "Ana", stands at the edge
  // when the trim runs.
  const std::string kept = without_controls(name);
  return std::string(utf8_first_chars(trim_white_space(kept), max_chars));
}

}  // namespace corvetail::app
