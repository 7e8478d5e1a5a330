#pragma once
// LetheRegistry: the Lethe storage nodes this node knows, one entry per peer, with the
// addresses they can be dialled at. The identify handling upserts peers that offer the Lethe
// query protocol and purges desktop applications; a lost last connection drains the peer; a
// route found answering as another peer loses that address. The Lethe tasks and the Nostr
// discovery share it.
//
// The network task never waits for it: it only ever tries the lock (`try_use`), and a busy
// registry skips that step. Peers choose their ids freely, so the registry is bounded: a new
// peer in a full registry pushes out the entry seen longest ago.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/lethe_peer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kLetheRegistryCapacity = 1024;
/// How long a Nostr announcement keeps a desktop peer in the registry against its identify.
inline constexpr std::int64_t kLetheAnnouncementSpareSeconds = 1800;

struct LetheEntry {
  std::vector<std::string> shard_prefixes;
  /// Dialable texts, each ending in "/p2p/" and the peer id.
  std::vector<std::string> addresses;
  p2p::PeerId peer;
  std::int64_t last_seen = 0;
  std::uint64_t capacity = 0;
  std::uint64_t used = 0;
  std::uint8_t shard_bits = 0;
  bool reachable = false;
  /// When a Nostr announcement last registered the peer in this run (Unix seconds); 0: never.
  std::int64_t announced_at = 0;
  bool operator==(const LetheEntry&) const = default;
};

class LetheRegistry {
 public:
  explicit LetheRegistry(std::size_t capacity = kLetheRegistryCapacity) : capacity_(capacity) {}

  /// Runs `use` under the lock when it is free at once; false (nothing run) when it is busy.
  bool try_use(const std::function<void(LetheRegistry&)>& use);
  /// Runs `use` under the lock, waiting for it: for tasks off the network task, for one step.
  void use(const std::function<void(LetheRegistry&)>& use);

  // Under the lock taken by `try_use`:
  void upsert(LetheEntry entry);
  /// Whether the peer had an entry.
  bool remove(const p2p::PeerId& peer);
  /// Drops the entries last seen more than 1,800 s before `unix_now` (one dated later stays);
  /// the number dropped.
  std::size_t prune_stale(std::int64_t unix_now);
  /// Drops an address from the peer's entry, when it has one: the text itself, and the text
  /// followed by "/p2p/" and the peer id.
  void remove_address(const p2p::PeerId& peer, const std::string& address);
  std::size_t size() const { return entries_.size(); }
  bool contains(const p2p::PeerId& peer) const { return entries_.contains(peer); }
  std::vector<p2p::PeerId> peers() const {
    std::vector<p2p::PeerId> out;
    for (const auto& [peer, entry] : entries_) out.push_back(peer);
    return out;
  }
  const LetheEntry* find(const p2p::PeerId& peer) const;
  /// The nodes chosen to keep the content id at `unix_now` (core::pick_lethe_holders): at most
  /// 64 seen within 1,800 s whose shard covers it, reachable ones and the fullest first; among
  /// equals in peer id order.
  std::vector<p2p::PeerId> holders(std::string_view cid, std::uint64_t unix_now) const;
  /// Every entry as the holder choice takes it.
  std::vector<core::LethePeer> lethe_peers() const;

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::map<p2p::PeerId, LetheEntry> entries_;
};

/// The entry an identify record makes of a Lethe peer: its listen addresses with "/p2p/" and
/// the peer id, seen at `unix_now` (0 before 1970), nothing else known yet.
LetheEntry lethe_entry_from_identify(const p2p::PeerId& peer, const std::vector<std::string>& listen_addrs,
                                     std::int64_t unix_now);

}  // namespace corvetail::app::swarm_task
