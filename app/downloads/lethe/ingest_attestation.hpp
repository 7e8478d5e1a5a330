#pragma once
// Tells the peer that offered a fragment that this node now keeps it: a fresh attestation
// signed with the node key, offered to the network task as an attestation push without
// waiting. A full or closed queue drops it; the peer can still ask.
#include <string>

#include "app/network_queues/swarm_command.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::downloads {

void emit_ingest_attestation(const p2p::Keypair& key, SwarmCommandSender& commands, const std::string& cid,
                             const p2p::PeerId& peer);

}  // namespace corvetail::app::downloads
