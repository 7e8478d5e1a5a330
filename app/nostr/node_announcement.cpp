#include "app/nostr/node_announcement.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::app::nostr {
namespace {

constexpr std::uint32_t kLatestLimit = 20;
constexpr std::uint32_t kWindowLimit = 200;

/// Decimal digits only, one leading "+" allowed, within `max`; anything else is unreadable.
std::optional<std::uint64_t> read_number(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

template <class T>
T number_or_zero(std::string_view text) {
  return static_cast<T>(read_number(text, std::numeric_limits<T>::max()).value_or(0));
}

void read_role(NodeAnnouncement& announced, const std::string& role) {
  if (role == "lethe") {
    announced.is_lethe = true;
    return;
  }
  if (role == "bootstrap" || role == "relay") announced.is_bootstrap = true;
  announced.role = role;
}

void read_tag(NodeAnnouncement& announced, const std::string& key, const std::string& value) {
  if (key == "peer_id") announced.peer_id = value;
  else if (key == "multiaddr") announced.multiaddrs.push_back(value);
  else if (key == "role") read_role(announced, value);
  else if (key == "api_url") announced.api_url = value;
  else if (key == "public_ip") announced.public_ip = value;
  else if (key == "provider_hostname") announced.provider_hostname = value;
  else if (key == "port_range") announced.port_range = value;
  else if (key == "storage_used_mb") announced.storage_used_mb = number_or_zero<std::uint64_t>(value);
  else if (key == "messages_count") announced.messages_count = number_or_zero<std::uint64_t>(value);
  else if (key == "groups_count") announced.groups_count = number_or_zero<std::uint64_t>(value);
  else if (key == "media_count") announced.media_count = number_or_zero<std::uint64_t>(value);
  else if (key == "shard_prefix") announced.shard_prefixes.push_back(value);
  else if (key == "shard_bits") {
    auto bits = read_number(value, std::numeric_limits<std::uint8_t>::max());
    announced.shard_bits = bits ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*bits)) : std::nullopt;
  } else if (key == "lethe_capacity_gb") announced.lethe_capacity_gb = number_or_zero<std::uint32_t>(value);
  else if (key == "lethe_used_gb") announced.lethe_used_gb = number_or_zero<std::uint32_t>(value);
}

bool has_role(const std::vector<NostrTag>& tags, std::initializer_list<std::string_view> roles) {
  return std::any_of(tags.begin(), tags.end(), [&](const NostrTag& tag) {
    return tag.size() >= 2 && tag[0] == "role" && std::find(roles.begin(), roles.end(), tag[1]) != roles.end();
  });
}

}  // namespace

bool is_announcement_event(const NostrEvent& event) {
  return event.kind == kAnnouncementKind && first_tag_value(event, "d") == kAnnouncementIdentifier;
}

std::optional<NodeAnnouncement> read_node_announcement(const NostrEvent& event) {
  if (!is_announcement_event(event)) return std::nullopt;
  NodeAnnouncement announced;
  announced.created_at = event.created_at;
  announced.author = event.pubkey;
  for (const auto& tag : event.tags) {
    if (tag.size() >= 2) read_tag(announced, tag[0], tag[1]);
  }
  return announced;
}

AnnouncementKind announcement_kind(const NodeAnnouncement& announced) {
  if (announced.role == "nerve" || announced.role == "pinner") return AnnouncementKind::Nerve;
  if (announced.is_bootstrap) return AnnouncementKind::Bootstrap;
  return AnnouncementKind::Other;
}

bool is_node_announcement(const std::vector<NostrTag>& tags) {
  if (has_role(tags, {"bootstrap", "relay", "nerve", "pinner"})) return true;
  return has_role(tags, {"lethe"}) && !has_role(tags, {"mobile", "desktop", "volunteer"});
}

NostrFilter build_announcement_filter(std::optional<std::int64_t> since, std::optional<std::uint32_t> limit) {
  NostrFilter filter;
  filter.kinds = {kAnnouncementKind};
  filter.tags["d"] = {kAnnouncementIdentifier};
  filter.since = since;
  filter.limit = limit;
  return filter;
}

NostrFilter announcement_filter_latest() { return build_announcement_filter(std::nullopt, kLatestLimit); }

std::int64_t window_start(std::int64_t now) {
  return now < kAnnouncementWindowSeconds ? 0 : now - kAnnouncementWindowSeconds;
}

NostrFilter announcement_filter_window(bool no_window, std::int64_t now) {
  if (no_window) return build_announcement_filter(std::nullopt, std::nullopt);
  return build_announcement_filter(window_start(now), kWindowLimit);
}

}  // namespace corvetail::app::nostr
