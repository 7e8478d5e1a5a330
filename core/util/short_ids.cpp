#include "core/util/short_ids.hpp"

#include "core/util/truncate_utf8.hpp"

namespace corvetail::core {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The shortest suffix of `text` with at least `count` bytes that begins on a character
// boundary; ids are ASCII, where that is exactly the last `count` characters.
std::string_view tail_on_boundary(std::string_view text, std::size_t count) {
  if (text.size() <= count) return text;
  std::size_t start = text.size() - count;
  while (start > 0 && is_continuation_byte(text[start])) --start;
  return text.substr(start);
}

}  // namespace

std::string peer_short(const p2p::PeerId& peer) { return std::string(tail_on_boundary(peer.to_base58(), 8)); }

std::string_view media_id_short(std::string_view media_id) { return truncate_utf8(media_id, 16); }

std::string id_short(std::string_view id) {
  if (id.size() <= 16) return std::string(id);
  return std::string(truncate_utf8(id, 8)) + "..." + std::string(tail_on_boundary(id, 6));
}

}  // namespace corvetail::core
