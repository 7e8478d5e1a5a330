#pragma once
// The announcements one query brought, handled together: Lethe nodes registered, the node's
// own announcement and repeated peers passed over, bootstrap nodes dialled (and probed from
// outside when they give only a host), other peers' addresses handed to the hash table, new
// Nerve nodes checked and kept, and the count reported once.
#include <cstdint>
#include <vector>

#include "app/nostr/client/nostr_event.hpp"
#include "app/nostr/discovery_context.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

/// Gives the number of distinct announcing peers that are infrastructure nodes.
p2p::Task<std::uint32_t> handle_queried_announcements(std::vector<NostrEvent> events, DiscoveryContext context);

}  // namespace corvetail::app::nostr
