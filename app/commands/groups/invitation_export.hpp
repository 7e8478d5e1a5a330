#pragma once
// Exporting groups as an invitation: each group's key (minted now when the group has none and
// nothing sealed waits for another key), the entry signed by the node, and its descriptive data.
// A single group fails with its reason; a pack leaves refused groups out and lists them.
#include <string>
#include <vector>

#include "app/records/group_records.hpp"
#include "core/crypto/key_event_records.hpp"
#include "core/invitation/invitation_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

struct AssembledInvitation {
  core::CorveInvitation invitation;
  std::vector<core::KeyEventData> key_events;  // of keys minted for groups in the invitation
  std::vector<InvitationSkip> skipped;
};

tl::expected<AssembledInvitation, std::string> export_invitations(core::SqliteStore& store,
                                                                  const p2p::Keypair& keypair,
                                                                  const p2p::PeerId& own_peer_id,
                                                                  const std::vector<std::string>& group_ids,
                                                                  bool pack, std::int64_t now);

/// "invitacion-{slug}-{id8}.corve" for one group, "pack-{n}grupos-{time}.corve" for several.
std::string invitation_file_name(const core::CorveInvitation& invitation);

}  // namespace corvetail::app
