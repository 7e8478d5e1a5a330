#pragma once
// What a peer is, read from the protocol names its identify lists and from its addresses. Names
// are compared whole, byte for byte; only the Lethe query protocol is matched by its prefix, in
// any version.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/network_records.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::string_view kReconProtocol = "/crvt3/recon/1.0.0";
inline constexpr std::string_view kRelayHopProtocol = "/crvt3/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kLetheQueryPrefix = "/crvt3/lethe-query/";
inline constexpr std::string_view kKadProtocol = "/crvt3/kad/1.0.0";
/// The first 17 bytes of a desktop application's agent text.
inline constexpr std::string_view kDesktopAgentPrefix = "corvetail-desktop";

bool lists_lethe_query(std::span<const std::string> protocols);
bool lists_nerve_sync(std::span<const std::string> protocols);
bool lists_recon(std::span<const std::string> protocols);
bool lists_relay_hop(std::span<const std::string> protocols);
bool is_desktop_agent(std::string_view agent_version);
/// A desktop program that serves history pages: a peer that may hold the history of a
/// conversation this node is in. The infrastructure nodes that speak the protocol (an inbox
/// node does) hold no conversation of the account's.
bool gives_history_pages(std::string_view agent_version, std::span<const std::string> protocols);

/// The first address whose text holds neither "127.0.0.1" nor "/ip4/10."; none otherwise.
std::optional<p2p::Multiaddr> pick_public_listen_addr(std::span<const p2p::Multiaddr> addresses);

/// The first entry whose peer id is present and equals `peer_id`.
const NodeEntryStatus* find_bootstrap_entry_by_peer(std::span<const NodeEntryStatus> entries, std::string_view peer_id);

}  // namespace corvetail::app::swarm_task
