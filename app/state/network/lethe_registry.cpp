#include "app/state/network/lethe_registry.hpp"

#include <algorithm>

#include "core/media/lethe_registry.hpp"

namespace corvetail::app::swarm_task {

bool LetheRegistry::try_use(const std::function<void(LetheRegistry&)>& use) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  use(*this);
  return true;
}

void LetheRegistry::use(const std::function<void(LetheRegistry&)>& use) {
  std::lock_guard lock(mutex_);
  use(*this);
}

// An entry knows only whether the peer was reached, not how: reached counts as open.
std::vector<core::LethePeer> LetheRegistry::lethe_peers() const {
  std::vector<core::LethePeer> known;
  known.reserve(entries_.size());
  for (const auto& [peer, entry] : entries_) {
    known.push_back({peer, entry.shard_prefixes, entry.shard_bits, static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.capacity, UINT32_MAX)),
                     static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.used, UINT32_MAX)), entry.addresses,
                     static_cast<std::uint64_t>(std::max<std::int64_t>(entry.last_seen, 0)),
                     entry.reachable ? core::LetheReachability::Open : core::LetheReachability::Unknown});
  }
  return known;
}

std::vector<p2p::PeerId> LetheRegistry::holders(std::string_view cid, std::uint64_t unix_now) const {
  std::vector<p2p::PeerId> chosen;
  for (const auto& holder : core::pick_lethe_holders(cid, lethe_peers(), unix_now)) chosen.push_back(holder.peer_id);
  return chosen;
}

void LetheRegistry::upsert(LetheEntry entry) {
  if (!entries_.contains(entry.peer) && entries_.size() >= capacity_ && !entries_.empty()) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.last_seen < b.second.last_seen;
    });
    entries_.erase(oldest);
  }
  const auto peer = entry.peer;
  entries_.insert_or_assign(peer, std::move(entry));
}

bool LetheRegistry::remove(const p2p::PeerId& peer) { return entries_.erase(peer) > 0; }

std::size_t LetheRegistry::prune_stale(std::int64_t unix_now) {
  return std::erase_if(entries_, [unix_now](const auto& entry) {
    return unix_now - entry.second.last_seen > static_cast<std::int64_t>(core::kLetheFreshSeconds);
  });
}

void LetheRegistry::remove_address(const p2p::PeerId& peer, const std::string& address) {
  auto found = entries_.find(peer);
  if (found == entries_.end()) return;
  const auto with_peer = address + "/p2p/" + peer.to_base58();
  std::erase_if(found->second.addresses,
                [&](const std::string& text) { return text == address || text == with_peer; });
}

const LetheEntry* LetheRegistry::find(const p2p::PeerId& peer) const {
  auto found = entries_.find(peer);
  return found == entries_.end() ? nullptr : &found->second;
}

LetheEntry lethe_entry_from_identify(const p2p::PeerId& peer, const std::vector<std::string>& listen_addrs,
                                     std::int64_t unix_now) {
  LetheEntry entry{.shard_prefixes = {},
                   .addresses = {},
                   .peer = peer,
                   .last_seen = std::max<std::int64_t>(unix_now, 0),
                   .capacity = 0,
                   .used = 0,
                   .shard_bits = 0,
                   .reachable = false};
  const auto id = peer.to_base58();
  for (const auto& address : listen_addrs) entry.addresses.push_back(address + "/p2p/" + id);
  return entry;
}

}  // namespace corvetail::app::swarm_task
