#pragma once
// The Lethe sync: a Lethe node ends up holding what the network already keeps of its shard.
// One pass asks every known Nerve node and every other known Lethe node which content ids they
// hold under each of the node's shard prefixes (prefix by prefix, source by source, four
// queries at a time, a batch handled whole before the next starts) and hands each id the node
// lacks to the ingest's local queue, with the reporting peer as the place to fetch it from.
// The pass fetches nothing itself; each id goes to the ingest at most once per pass, the first
// source to report it winning.
//
// Two starters run the same pass: the loop started with the network (first pass 120 s after
// start, then every 1,800 s, 60 s after a pass that found no source) and the one-off pass the
// role switch starts 3 s after the role is switched on.
//
//   p2p::spawn(io, p2p::boxed(lethe_sync_loop(parts)));
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/downloads/lethe/ingest_request.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kLetheSyncFirstPass = std::chrono::seconds(120);
inline constexpr auto kLetheSyncEvery = std::chrono::seconds(1800);
inline constexpr auto kLetheSyncNoSourceRetry = std::chrono::seconds(60);
inline constexpr auto kLetheSyncOnceDelay = std::chrono::seconds(3);
inline constexpr std::size_t kLetheSyncBatch = 4;

/// A peer to ask: "nerve" or "lethe".
struct SyncSource {
  std::string label;
  p2p::PeerId peer;
  bool operator==(const SyncSource&) const = default;
};

/// (peer, prefix, bits) → every id the peer holds under the prefix, or a failure text.
using ShardQuery = std::function<p2p::BoxFuture<Result<std::vector<std::string>>>(p2p::PeerId, std::string, std::uint8_t)>;

struct LetheSyncParts {
  core::SqliteStorePtr store;
  std::shared_ptr<LetheSettingsCell> settings;
  /// Called once per pass.
  std::function<std::vector<SyncSource>()> sources;
  ShardQuery query;
  /// The ingest's local queue; sends wait for room.
  p2p::Sender<IngestRequest> ingest;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Starts each query as a task of its own.
  std::function<void(p2p::BoxFuture<void>)> spawn;
};

/// The Nerve nodes first ("nerve"), then the registry's nodes ("lethe"), in their orders; never
/// the own peer, each peer once (its first listing wins).
std::vector<SyncSource> lethe_sync_sources(const std::vector<p2p::PeerId>& nerves,
                                           const swarm_task::LetheRegistry& registry, const p2p::PeerId& own);

enum class SyncPassEnd { RoleOff, NoSources, NoPrefixes, Ran };

/// One pass, its counters logged at its end.
p2p::Task<SyncPassEnd> run_lethe_sync_pass(LetheSyncParts parts);

/// The loop: runs for the life of the program.
p2p::Task<void> lethe_sync_loop(LetheSyncParts parts);

/// The role switch's pass: 3 s, then one pass.
p2p::Task<void> lethe_sync_once(LetheSyncParts parts);

}  // namespace corvetail::app::downloads
