#pragma once
// The live subscription's notifications, one at a time: an announcement of a bootstrap, relay,
// Lethe, Nerve or other node is registered, checked, dialled, counted and shown. Every
// announcement counts (a peer announced twice counts twice); what it may start outside is
// bounded by the probe gate.
#include "app/nostr/client/nostr_client.hpp"
#include "app/nostr/discovery_context.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

enum class LoopAnswer { GoOn, Stop };

/// Never asks the loop to stop.
p2p::Task<LoopAnswer> handle_discovered_nodes(RelayNotification notification, DiscoveryContext context);

}  // namespace corvetail::app::nostr
