#include "app/program/log_text.hpp"

#include "p2p/util/utf8.hpp"

namespace corvetail::app {

std::string short_id(std::string_view id, std::size_t bytes) { return std::string(utf8_prefix(id, bytes)); }

}  // namespace corvetail::app

namespace corvetail::app::swarm_task {

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // A continuation byte (10xxxxxx) at the cut means the cut falls inside a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string peer_id_short(const p2p::PeerId& peer) {
  const std::string text = peer.to_base58();
  if (text.size() <= 16) return text;
  return text.substr(0, 8) + "..." + text.substr(text.size() - 6);
}

}  // namespace corvetail::app::swarm_task
