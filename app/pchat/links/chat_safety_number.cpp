/*
 * Joins the user's own peer id and the chat's stored one into a safety number, after loading the
 * chat, whose failure ends the call with its sentence.
 */
#include "app/pchat/links/chat_safety_number.hpp"

#include "app/pchat/links/chat_lookup.hpp"
#include "core/crypto/safety_number.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::pchat {

tl::expected<SafetyNumberInfo, std::string> safety_number_info(PchatService& service, std::string_view chat_id) {
  auto chat = load_chat(service, chat_id);
  if (!chat) return tl::unexpected(std::move(chat.error()));
  // Derived from the identity key on each call, so no stored copy can differ from it.
  const Bytes own_peer = p2p::PeerId::from_public_key(service.env().host_identity_keypair().public_key()).to_bytes();
  const core::SafetyNumber groups = core::safety_number(own_peer, chat->peer);
  return SafetyNumberInfo{.groups = {groups.begin(), groups.end()}, .verified = chat->verified};
}

}  // namespace corvetail::app::pchat
