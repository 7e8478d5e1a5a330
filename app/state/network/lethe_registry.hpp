#pragma once
// LetheRegistry: the Lethe storage nodes this node knows, one `core::LethePeer` per peer in the
// order they were first seen, as "lethe_registry.json" holds them between runs. Start-up loads
// the file, a slot saves it back; the identify handling upserts peers that offer the Lethe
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

#include "core/media/lethe_registry.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kLetheRegistryCapacity = 1024;
/// How long a Nostr announcement keeps a desktop peer in the registry against its identify.
inline constexpr std::int64_t kLetheAnnouncementSpareSeconds = 1800;

class LetheRegistry {
 public:
  explicit LetheRegistry(std::size_t capacity = kLetheRegistryCapacity) : capacity_(capacity) {}

  /// Runs `use` under the lock when it is free at once; false (nothing run) when it is busy.
  bool try_use(const std::function<void(LetheRegistry&)>& use);
  /// Runs `use` under the lock, waiting for it: for tasks off the network task, for one step.
  void use(const std::function<void(LetheRegistry&)>& use);

  // Under the lock taken by `try_use` or `use`:
  /// The core rules (`core::LetheRegistry::upsert`, `now` in Unix seconds); whether it was taken.
  bool upsert(core::LethePeer entry, std::uint64_t now);
  /// The loaded entries replace whatever is held, the run's announcement marks included.
  void replace(core::LetheRegistry loaded);
  /// Whether the peer had an entry.
  bool remove(const p2p::PeerId& peer);
  /// Drops the entries last seen more than 1,800 s before `unix_now` (one dated later stays);
  /// the number dropped.
  std::size_t prune_stale(std::int64_t unix_now);
  /// Drops an address from the peer's entry, when it has one: the text itself, and the text
  /// followed by "/p2p/" and the peer id.
  void remove_address(const p2p::PeerId& peer, const std::string& address);
  /// A Nostr announcement registered the peer at `unix_now` in this run (never written to the
  /// file: it only spares an announced desktop from the identify purge).
  void note_announced(const p2p::PeerId& peer, std::int64_t unix_now);
  /// When an announcement last registered the peer in this run; 0: never.
  std::int64_t announced_at(const p2p::PeerId& peer) const;
  std::size_t size() const { return registry_.entries().size(); }
  bool contains(const p2p::PeerId& peer) const { return registry_.find(peer) != nullptr; }
  /// In registry order.
  std::vector<p2p::PeerId> peers() const;
  const std::vector<core::LethePeer>& entries() const { return registry_.entries(); }
  const core::LethePeer* find(const p2p::PeerId& peer) const { return registry_.find(peer); }
  /// The nodes chosen to keep the content id at `unix_now` (core::pick_lethe_holders): at most
  /// 64 seen within 1,800 s whose shard covers it, best reachable and the fullest first.
  std::vector<p2p::PeerId> holders(std::string_view cid, std::uint64_t unix_now) const;

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  core::LetheRegistry registry_;
  std::map<p2p::PeerId, std::int64_t> announced_at_;
};

/// The entry an identify record makes of a Lethe peer: its listen addresses with "/p2p/" and
/// the peer id, seen at `unix_now` (0 before 1970), nothing else known yet.
core::LethePeer lethe_entry_from_identify(const p2p::PeerId& peer, const std::vector<std::string>& listen_addrs,
                                          std::int64_t unix_now);

}  // namespace corvetail::app::swarm_task
