#pragma once
// The signature of one invitation entry: Ed25519 by the key embedded in `signed_by`, over
// "invite-v1:{group_id}:{key_version}:{key_hex}:{signed_by}:{timestamp}" built from the fields
// exactly as they stand. Name, description and the descriptive fields are not covered.
//
// A valid signature proves that the holder of `signed_by`'s key vouched for this group id and
// key at that time; it does not prove the signer created the group or belongs to it.
#include <string>

#include "core/invitation/invitation_records.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

std::string invitation_signed_text(const InvitationGroupFile& entry);

/// False at the first failing check: `signed_by` not a peer id embedding an Ed25519 key, the
/// trimmed signature not 64 bytes of hex (either case), or the signature not verifying.
bool verify_invitation_signature(const InvitationGroupFile& entry);

/// The entry's signature by `keypair`, as 128 lower-case hex characters.
Result<std::string> sign_invitation_entry(const InvitationGroupFile& entry, const p2p::Keypair& keypair);

}  // namespace corvetail::core
