#pragma once
// Records of the node's network state: connectivity, node lists, totals, Nostr and the Nerve
// nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

/// A reachability strategy and its outcome.
struct ReachabilityStrategy {
  std::string name;
  std::string status;
  std::string detail;
};

/// One entry of a node list; `peer_id` is left out when absent.
struct NodeEntryStatus {
  std::string url;
  std::string status;
  std::optional<std::string> peer_id;
  bool operator==(const NodeEntryStatus&) const = default;
};

/// The node's connectivity (`get_network_status`).
struct NetworkStatus {
  std::string nat_status;
  std::uint32_t direct_connections = 0;
  std::uint32_t relay_connections = 0;
  bool hole_punch_attempted = false;
  bool hole_punch_success = false;
  bool hole_punch_failed = false;
  std::string hole_punch_detail;
  bool relay_active = false;
  bool relay_reservation_only = false;
  std::uint32_t relay_peer_circuits = 0;
  std::string ip_stack;
  std::string upnp_status;
  std::string upnp_detail;
  std::vector<ReachabilityStrategy> strategies;
  std::string nostr_status;
  std::uint32_t nostr_peers_discovered = 0;
  std::vector<NodeEntryStatus> bootstrap_entries;
  std::vector<NodeEntryStatus> nerve_entries;
  std::vector<NodeEntryStatus> mdns_entries;
};

/// A connected peer (`get_peers`).
struct PeerSummary {
  std::string peer_id;
  std::string short_id;
};

/// The node itself (`get_node_info`).
struct NodeInfo {
  std::string peer_id;
  std::string peer_id_short;
  std::string display_name;
  std::uint64_t connected_peers = 0;
  std::vector<std::string> listeners;
  std::uint64_t groups_count = 0;
  std::string build_timestamp;
};

/// `get_network_stats`.
struct NetworkTotals {
  std::uint64_t total_groups = 0;
  std::uint64_t total_messages = 0;
  std::int64_t timestamp = 0;
};

/// `get_nostr_status`.
struct NostrStatus {
  std::uint32_t connected_relays = 0;
  std::uint32_t peers_discovered = 0;
  std::int64_t last_announce = 0;
  std::vector<NodeEntryStatus> relays;
};

/// One known Nerve node.
struct NerveNodeInfo {
  std::string peer_id;
  std::string peer_id_short;
  std::string api_url;
  std::uint64_t storage_used_mb = 0;
  std::uint64_t messages_count = 0;
  std::uint64_t groups_count = 0;
  std::uint64_t media_count = 0;
  bool connected = false;
};

/// `get_nerve_network`.
struct NerveNetwork {
  std::vector<NerveNodeInfo> nerves;
  std::uint64_t total_nerves = 0;
  std::uint64_t discovered_nerves = 0;
  std::uint64_t total_storage_mb = 0;
  std::uint64_t total_messages = 0;
  std::uint64_t total_groups = 0;
  std::uint64_t total_media = 0;
  std::uint64_t total_clients = 0;
};

/// `get_nerve_stats`: the node's own Nerve role and what it holds for the network.
struct NerveStats {
  bool enabled = false;
  std::string scope;
  std::uint64_t groups_pinned = 0;
  std::uint64_t messages_stored = 0;
  std::uint64_t media_count = 0;
  std::uint64_t storage_bytes = 0;  // media other peers sent
};

/// `sync_from_nerve`.
struct NerveSyncResult {
  std::uint32_t synced = 0;
  std::vector<std::string> errors;
};

void write_value(JsonWriter& writer, const ReachabilityStrategy& strategy);
void write_value(JsonWriter& writer, const NodeEntryStatus& entry);
void write_value(JsonWriter& writer, const NetworkStatus& status);
void write_value(JsonWriter& writer, const PeerSummary& peer);
void write_value(JsonWriter& writer, const NodeInfo& node);
void write_value(JsonWriter& writer, const NetworkTotals& totals);
void write_value(JsonWriter& writer, const NostrStatus& status);
void write_value(JsonWriter& writer, const NerveNodeInfo& node);
void write_value(JsonWriter& writer, const NerveNetwork& network);
void write_value(JsonWriter& writer, const NerveStats& stats);
void write_value(JsonWriter& writer, const NerveSyncResult& result);

}  // namespace corvetail::app
