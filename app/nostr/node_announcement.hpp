#pragma once
// Node announcements as this node reads them: volunteer infrastructure nodes (bootstrap and
// relay nodes, Lethe storage nodes, Nerve archive nodes) publish kind-10100 events whose first
// "d" tag is "crvt3", with everything in their tags. Any author may announce; what an
// announcement may start is bounded where it is acted on. Unreadable values never fail a read:
// they take their defaults.
//
//   if (auto announced = read_node_announcement(event)) handle(*announced);
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/nostr/client/nostr_event.hpp"
#include "app/nostr/client/nostr_filter.hpp"

namespace corvetail::app::nostr {

inline constexpr std::uint32_t kAnnouncementKind = 10100;
inline constexpr const char* kAnnouncementIdentifier = "crvt3";
/// How far back a windowed query and the live handling take announcements of non-nodes.
inline constexpr std::int64_t kAnnouncementWindowSeconds = 1800;

struct NodeAnnouncement {
  std::optional<std::string> peer_id;
  std::vector<std::string> multiaddrs;
  /// The last role other than "lethe"; empty when none.
  std::string role;
  bool is_bootstrap = false;  // a role "bootstrap" or "relay"
  bool is_lethe = false;      // a role "lethe"
  std::optional<std::string> api_url;
  std::optional<std::string> public_ip;
  std::optional<std::string> provider_hostname;
  std::optional<std::string> port_range;
  std::uint64_t storage_used_mb = 0;
  std::uint64_t messages_count = 0;
  std::uint64_t groups_count = 0;
  std::uint64_t media_count = 0;
  std::vector<std::string> shard_prefixes;
  std::optional<std::uint8_t> shard_bits;
  std::uint32_t lethe_capacity_gb = 0;
  std::uint32_t lethe_used_gb = 0;
  std::int64_t created_at = 0;
  /// The event's public key (hex): what one author's announcements may start is counted together.
  std::string author;
};

enum class AnnouncementKind { Nerve, Bootstrap, Other };

/// Kind 10100 with the first "d" tag exactly "crvt3".
bool is_announcement_event(const NostrEvent& event);
/// The announcement, or nothing when the event is not one.
std::optional<NodeAnnouncement> read_node_announcement(const NostrEvent& event);
/// Nerve ("nerve" or "pinner") first, then bootstrap, then the rest.
AnnouncementKind announcement_kind(const NodeAnnouncement& announced);
/// An infrastructure node's announcement: some role is bootstrap, relay, nerve or pinner, or
/// one is lethe and none names a user's device (mobile, desktop, volunteer).
bool is_node_announcement(const std::vector<NostrTag>& tags);

/// Kind 10100, "#d" crvt3, with `since` and `limit` when given.
NostrFilter build_announcement_filter(std::optional<std::int64_t> since, std::optional<std::uint32_t> limit);
/// The live subscription's filter: the newest 20.
NostrFilter announcement_filter_latest();
/// The query's filter: the last 1800 s and at most 200, or everything without the window.
NostrFilter announcement_filter_window(bool no_window, std::int64_t now);
/// now - 1800, or 0 when now is below 1800.
std::int64_t window_start(std::int64_t now);

}  // namespace corvetail::app::nostr
