#pragma once
// The swarm task's side of the account's other devices ("hermanos"): identify decides who is a
// sibling (from the device certificates), connections opening and closing keep the link
// current. The table itself is the application's (`AppState::device_peers`), so the commands
// and the history fill see what the swarm task records; these calls add the log lines.
#include <cstdint>

#include "app/swarm_task/connections/peer_links.hpp"
#include "core/node/sibling_link_table.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// The best link among the peer's connections: a direct LAN one, else a direct one, else a
/// relayed one; `None` without a table.
core::LinkKind best_link(const PeerConnectionTable* table);

/// On identify: a sibling enters or is updated, a peer that is no longer one leaves.
core::SiblingUpdate note_sibling_identified(core::SiblingLinkTable& table, const p2p::PeerId& peer, bool is_sibling,
                                            bool recon, core::LinkKind link);
/// On every connection opened or closed; never adds a sibling.
core::SiblingUpdate note_sibling_connection(core::SiblingLinkTable& table, const p2p::PeerId& peer,
                                            std::uint32_t still_connected, core::LinkKind link);

}  // namespace corvetail::app::swarm_task
