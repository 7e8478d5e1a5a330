#include "app/state/network/lethe_registry.hpp"

#include <algorithm>
#include <limits>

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

std::vector<p2p::PeerId> LetheRegistry::peers() const {
  std::vector<p2p::PeerId> out;
  for (const auto& entry : registry_.entries()) out.push_back(entry.peer_id);
  return out;
}

std::vector<p2p::PeerId> LetheRegistry::holders(std::string_view cid, std::uint64_t unix_now) const {
  std::vector<p2p::PeerId> chosen;
  for (const auto& holder : core::pick_lethe_holders(cid, registry_.entries(), unix_now)) chosen.push_back(holder.peer_id);
  return chosen;
}

bool LetheRegistry::upsert(core::LethePeer entry, std::uint64_t now) {
  const auto& entries = registry_.entries();
  if (!contains(entry.peer_id) && entries.size() >= capacity_ && !entries.empty()) {
    auto oldest = std::min_element(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.last_seen < b.last_seen; });
    remove(oldest->peer_id);
  }
  return registry_.upsert(std::move(entry), now);
}

// Entry by entry, so a file longer than the bound keeps its most recently seen nodes; the
// times are taken as they were read.
void LetheRegistry::replace(core::LetheRegistry loaded) {
  registry_ = {};
  announced_at_.clear();
  for (const auto& entry : loaded.entries()) upsert(entry, std::numeric_limits<std::uint64_t>::max());
}

bool LetheRegistry::remove(const p2p::PeerId& peer) {
  announced_at_.erase(peer);
  return registry_.remove(peer);
}

std::size_t LetheRegistry::prune_stale(std::int64_t unix_now) {
  const auto before = size();
  registry_ = core::prune_lethe_registry(registry_, static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now, 0)));
  std::erase_if(announced_at_, [&](const auto& marked) { return !contains(marked.first); });
  return before - size();
}

void LetheRegistry::remove_address(const p2p::PeerId& peer, const std::string& address) {
  auto* found = registry_.find(peer);
  if (found == nullptr) return;
  const auto with_peer = address + "/p2p/" + peer.to_base58();
  std::erase_if(found->multiaddrs, [&](const std::string& text) { return text == address || text == with_peer; });
}

void LetheRegistry::note_announced(const p2p::PeerId& peer, std::int64_t unix_now) { announced_at_[peer] = unix_now; }

std::int64_t LetheRegistry::announced_at(const p2p::PeerId& peer) const {
  auto found = announced_at_.find(peer);
  return found == announced_at_.end() ? 0 : found->second;
}

core::LethePeer lethe_entry_from_identify(const p2p::PeerId& peer, const std::vector<std::string>& listen_addrs,
                                          std::int64_t unix_now) {
  core::LethePeer entry{peer, {}, 0, 0, 0, {}, static_cast<std::uint64_t>(std::max<std::int64_t>(unix_now, 0)),
                        core::LetheReachability::Unknown};
  const auto id = peer.to_base58();
  for (const auto& address : listen_addrs) entry.multiaddrs.push_back(address + "/p2p/" + id);
  return entry;
}

}  // namespace corvetail::app::swarm_task
