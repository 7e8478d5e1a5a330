#pragma once
// The steps the live handling and the query's handling of announcements share: how an
// announced peer is named, when and how a Lethe node enters the registry, which announced
// addresses are dialled or handed to the hash table, and how an announced Nerve node is
// checked and remembered.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/nostr/discovery_context.hpp"
#include "app/nostr/node_announcement.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

/// `short_id` of the peer id text, or "unknown" without one.
std::string announcement_label(const NodeAnnouncement& announced);

/// The peer id, when announced and valid.
std::optional<p2p::PeerId> announced_peer(const NodeAnnouncement& announced);

/// The registry entry of a Lethe announcement: a valid peer id and shard bits, 0, 4, 8 or 12
/// bits with at least one prefix unless 0; none otherwise.
std::optional<core::LethePeer> lethe_entry_of(const NodeAnnouncement& announced);
/// Upserts it unless the registry holds a newer sighting of the peer (a time in the future is
/// taken as now first).
void register_lethe(swarm_task::LetheRegistry& registry, core::LethePeer entry, std::int64_t unix_now);

/// The addresses whose route is not marked dead (texts that do not parse or name no peer stay).
std::vector<std::string> drop_dead_addresses(const std::vector<std::string>& addresses);

/// The Nerve node as the interface lists it.
NerveNodeInfo nerve_peer_of(const NodeAnnouncement& announced, const std::string& label, const std::string& url);

/// The base URL with every trailing "/" removed and "/health" appended.
std::string nerve_health_url(std::string_view base_url);

/// Checks a Nerve URL not yet in "nerve_nodes.txt": when it answers, the URL (as announced)
/// joins the file and the answering set. True when it was added.
p2p::Task<bool> admit_nerve_url(DiscoveryContext context, std::string label, std::string url);

/// How one address of an announced peer is used.
enum class AddressUse { Private, UntrustedRelay, Unparsable, Usable };
AddressUse address_use(const std::string& text, const std::set<p2p::PeerId>& trusted);

/// The trusted relays now.
std::set<p2p::PeerId> trusted_relays(const DiscoveryContext& context);

/// Under the status lock: `peers_discovered` becomes `total` (or grows by one when absent), the
/// network status follows, and "nostr-peers-discovered" tells the new value.
void report_discovered(const DiscoveryContext& context, std::optional<std::uint32_t> total);

}  // namespace corvetail::app::nostr
