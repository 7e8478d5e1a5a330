#include "core/identity/json_peer_id.hpp"

#include <nlohmann/json.hpp>

namespace corvetail::core {

tl::expected<p2p::PeerId, p2p::PeerId::ParseError> parse_peer_id_text(std::string_view text) {
  return p2p::PeerId::from_str(text);
}

std::string peer_id_text_or_empty(ByteView peer) {
  auto parsed = p2p::PeerId::from_bytes(peer);
  return parsed ? parsed->to_base58() : std::string();
}

Result<p2p::PeerId> peer_id_from_json(const nlohmann::json& value) {
  const std::string* text = value.get_ptr<const std::string*>();
  if (text == nullptr) {
    // The library's own wrong-type error, as a reader of the whole document would raise it.
    try {
      (void)value.get<std::string>();
    } catch (const nlohmann::json::type_error& error) {
      return fail(error.what());
    }
  }
  auto peer_id = parse_peer_id_text(*text);
  if (!peer_id) return fail(peer_id.error().to_string());
  return std::move(*peer_id);
}

}  // namespace corvetail::core
