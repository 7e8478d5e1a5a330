/*
 * Signs and verifies one invitation entry; both sides build the same text, so any change to its
 * layout breaks signatures already handed out.
 */
#include "core/invitation/invitation_signature.hpp"

#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {

std::string invitation_signed_text(const InvitationGroupFile& entry) {
  return "invite-v1:" + entry.group_id + ":" + std::to_string(entry.key_version) + ":" + entry.key_hex + ":" +
         entry.signed_by + ":" + std::to_string(entry.timestamp);
}

bool verify_invitation_signature(const InvitationGroupFile& entry) {
  auto signer = p2p::PeerId::from_str(entry.signed_by);
  if (!signer) return false;
  auto signature = hex_decode(trim_white_space(entry.signature));
  if (!signature || signature->size() != 64) return false;
  return p2p::verify_peer_signature(signer->to_bytes(), as_bytes(invitation_signed_text(entry)), *signature);
}

// The entry must already hold its final fields, with `signed_by` naming this key pair: that id is
// part of the signed text, and verification takes the public key from it. The result is returned,
// not stored in the entry.
Result<std::string> sign_invitation_entry(const InvitationGroupFile& entry, const p2p::Keypair& keypair) {
  auto signature = keypair.sign(as_bytes(invitation_signed_text(entry)));
  if (!signature) return fail("no se pudo firmar la invitación");
  return hex_encode(*signature);
}

}  // namespace corvetail::core
