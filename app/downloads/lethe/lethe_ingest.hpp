#pragma once
// The Lethe ingest: the one task that decides which offered or missing fragments this node
// fetches and keeps. Offers of other nodes come on the notice queue (256), the node's own
// finds (sync, bootstrap scan) on the local queue (32); a waiting notice always goes first.
// Each request passes, in order: length, the role's switch, the shard, the 600 s cool-down
// after a failed fetch, already stored, retracted by the offering peer, blocked, the space
// quota, already in flight; then it waits for one of twelve permits and a fragment worker
// fetches, checks, stores and attests it, its disk work on the blocking pool. Every drop is
// counted by its cause; a statistics line comes every minute.
//
//   auto ingest = start_lethe_ingest(std::move(parts));
//   take_offer = offer_ingest_request on the notice sender;  ingest.senders.local for the node's finds.
// The ingest ends when either queue's senders are all gone.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/downloads/lethe/ingest_request.hpp"
#include "app/downloads/lethe/lethe_fragment_fetch.hpp"
#include "app/records/interface_events.hpp"
#include "app/state/network/lethe_cells.hpp"
#include "core/media/lethe_quota.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr std::size_t kIngestNoticeQueue = 256;
inline constexpr std::size_t kIngestLocalQueue = 32;
inline constexpr std::size_t kIngestPermits = 12;
inline constexpr std::size_t kIngestCidMax = 128;
inline constexpr auto kIngestCooldown = std::chrono::seconds(600);
inline constexpr std::size_t kIngestCooldownPruneAbove = 50'000;
inline constexpr std::size_t kIngestLearnedSizesMax = 8'192;

/// Only ever incremented; named after the words of the statistics line.
struct IngestCounters {
  std::atomic<std::uint64_t> spawned{0}, stored{0}, failed{0}, nospace{0};
  std::atomic<std::uint64_t> disabled{0}, shard{0}, cooldown{0}, have{0}, inflight_dup{0}, quota{0}, purge{0},
      retracted{0}, blocked{0};
  std::atomic<std::size_t> permits_held{0};
};

/// The tables the ingest and its workers share, each under its own lock held for one lookup or
/// change. Times are the monotonic clock's.
class IngestTables {
 public:
  /// True while the id's last failure is under 600 s old; an older entry goes, and past 50,000
  /// entries every old one does.
  bool cooling(const std::string& cid, p2p::Instant now);
  void cool(const std::string& cid, p2p::Instant now);
  std::optional<std::uint64_t> learned_size(const std::string& cid);
  /// A full table (8,193 ids) is emptied before the size is noted.
  void learn(const std::string& cid, std::uint64_t size);
  /// False when the id is in flight already.
  bool enter(const std::string& cid);
  void leave(const std::string& cid);
  std::size_t in_flight() const;

 private:
  std::mutex cooldown_mutex_;
  std::map<std::string, p2p::Instant, std::less<>> cooldown_;
  std::mutex learned_mutex_;
  std::map<std::string, std::uint64_t, std::less<>> learned_;
  mutable std::mutex in_flight_mutex_;
  std::set<std::string, std::less<>> in_flight_;
};

struct IngestParts {
  core::SqliteStorePtr store;
  /// Where the Lethe root of each id is found.
  std::filesystem::path data_folder;
  std::shared_ptr<LetheSettingsCell> settings;
  FragmentSource source;
  /// Sends the offering peer a signed attestation of the stored id, without waiting.
  std::function<void(const std::string& cid, const p2p::PeerId& peer)> attest;
  /// None: no space gate.
  std::shared_ptr<core::LetheQuota> quota;
  std::shared_ptr<p2p::TimerSource> timers;
  std::function<void(p2p::BoxFuture<void>)> spawn;
  /// Where a fragment's disk work runs (its file made, written and hashed, flushed, renamed and
  /// recorded), so the loop the workers run on never waits for the disk: the node's blocking
  /// pool; in place when none is given.
  BlockingSpawn disk = [](std::function<void()> job) { job(); };
  /// Hears "lethe-fragment-stored" {"cid", "size"} for each fragment kept, so Ajustes counts it.
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
};

struct IngestSenders {
  p2p::Sender<IngestRequest> notices;
  p2p::Sender<IngestRequest> local;
};

struct LetheIngest {
  IngestSenders senders;
  std::shared_ptr<const IngestCounters> counters;
  std::shared_ptr<IngestTables> tables;
};

LetheIngest start_lethe_ingest(IngestParts parts);

/// Hands the request to the queue when it has room; false when it is full or closed. Offers of
/// other nodes take this road: a node that cannot keep up answers no, and the offering node
/// tries later, instead of each offer holding a task until there is room.
bool offer_ingest_request(p2p::Sender<IngestRequest>& queue, IngestRequest request);

}  // namespace corvetail::app::downloads
