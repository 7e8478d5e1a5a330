#pragma once
// SegmentRegeneration: HLS pieces rebuilt for peers from a whole video this node holds. A peer
// may ask for one piece (the init or a segment, each an object of its own) of a video whose
// pieces were never kept here, for instance the author's own upload. When a requested piece is
// not on disk, the serving tasks look it up among the rebuilt pieces in the media-peer cache
// and, unless a rebuild of it failed less than 120 s ago or one is claimed (600 s), start one:
//   1. find the video the piece belongs to and its file (at most one store search at a time);
//   2. cut only the piece from the byte ranges it needs (at most two cuts at a time);
//   3. else build the whole package from the whole file (one at a time) and cache a window of
//      it; when the cut gave a wrong piece where the whole video gave the right one, cuts of
//      that video are refused for 600 s.
// Every rebuild ends by waking the answers held for it: each protocol's answer waits for the
// rebuild it asked for, at most 5 s, as a task of the runtime, never on a blocked thread. The
// whole-object protocol's serve awaits its piece; the chunked protocol's job, on the blocking
// pool, leaves its continuation with the gate and ends, and at most 64 of those wait at once,
// 8 of them one asker's: a peer chooses how many it asks, and one asking 64 pieces again and
// again would otherwise keep every place, an honest asker beside it answered "not found" and
// parking what it asked. 8 is the most chunk requests a download keeps in flight to one holder
// (the chunk ledger's window), so an honest asker's are all held. Past either bound an ask is
// answered with what there is. One object per node; any thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/downloads/sources/search_gate.hpp"
#include "app/media_server/segments/hls_cut.hpp"
#include "app/runtime/wake_all.hpp"
#include "app/state/media/media_peer_cache.hpp"
#include "app/swarm_task/media_v2/media_serve_checks.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

inline constexpr auto kV1AuthorHold = std::chrono::seconds(5);
inline constexpr auto kRangeCutRefusal = std::chrono::minutes(10);
/// Chunked-protocol answers waiting for rebuilds at once, and of them one asker's.
inline constexpr std::size_t kRebuildAnswersHeldMax = 64;
inline constexpr std::size_t kRebuildAnswersHeldPerPeer = 8;

struct RegenerationParts {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::filesystem::path media_folder;
  std::shared_ptr<MediaPeerCache> peer_cache;
  std::shared_ptr<p2p::TimerSource> timers;
  /// Starts a rebuild beside the caller (the application's runtime).
  std::function<void(p2p::BoxFuture<void>)> spawn;
};

/// The room of the chunked protocol's held answers: 64 places, 8 of them at most one asker's.
class HeldAnswerRoom {
 public:
  enum class Taken : std::uint8_t { Held = 0, Full = 1, AskerFull = 2 };
  Taken take(const p2p::PeerId& asker);
  void give_back(const p2p::PeerId& asker);
  std::size_t held() const;

 private:
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  /// Only askers holding a place: at most 64.
  std::unordered_map<p2p::PeerId, std::size_t> by_asker_;
};

class SegmentRegeneration final : public MediaServeGate, public std::enable_shared_from_this<SegmentRegeneration> {
 public:
  explicit SegmentRegeneration(RegenerationParts parts);

  /// The rebuilt piece, or nothing at once (a rebuild is started when none runs or failed lately).
  std::optional<Bytes> piece_now(const std::string& cid);
  /// The same, but while a rebuild runs the answer waits for it, at most 5 s.
  p2p::BoxFuture<std::optional<Bytes>> hold_for_piece(std::string cid);
  /// The chunked protocol's serving gate: the rebuilt piece, never waiting.
  std::optional<Bytes> whole_object(const ServeGateQuery& query) override { return piece_now(query.cid); }
  /// Runs `then` on the runtime once the rebuild of `cid` under way ends, at most 5 s later;
  /// false when none is under way, 64 answers wait already or 8 of them are `asker`'s.
  bool when_rebuilt(const std::string& cid, const p2p::PeerId& asker, std::function<void()> then) override;
  /// Chunked-protocol answers waiting now.
  std::size_t answers_held() const { return held_->held(); }

  WakeAll& progress() { return progress_; }
  CutCache& cuts() { return *cuts_; }

 private:
  friend class RegenerationRun;
  /// Under the cache lock, held by the caller: claims the rebuild and starts it when free.
  void claim_and_start(const std::string& cid);

  RegenerationParts parts_;
  std::shared_ptr<CutCache> cuts_;
  WakeAll progress_;
  std::shared_ptr<HeldAnswerRoom> held_ = std::make_shared<HeldAnswerRoom>();
  std::shared_ptr<downloads::SearchGate> locate_permits_ = std::make_shared<downloads::SearchGate>(1);
  std::shared_ptr<downloads::SearchGate> cut_permits_ = std::make_shared<downloads::SearchGate>(2);
  std::shared_ptr<downloads::SearchGate> whole_permits_ = std::make_shared<downloads::SearchGate>(1);
  /// The video each piece was found in, so its next pieces need no store search.
  std::mutex videos_mutex_;
  std::map<std::string, std::string> video_of_piece_;
};

}  // namespace corvetail::app::swarm_task
