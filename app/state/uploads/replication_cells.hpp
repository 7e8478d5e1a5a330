#pragma once
// What the replication of own pieces to Lethe nodes shares between its loops, the network
// side and the commands: the own pieces watched for backup, what the disk was last found to
// hold of them, when each piece was last pushed and last confirmed, when each Lethe node last
// answered, which Lethe nodes claimed copies they could not show, the deadline before which
// no push goes out, and the vault's backup checks. Every copy of the state shares the same
// cells; each is locked only for its one operation. Times are readings of the monotonic clock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/async_mutex.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// One own piece: its expected size (0 when unknown) and its MIME type (may be empty).
struct WatchedPiece {
  std::string cid;
  std::string mime;
  std::uint64_t size = 0;
  bool own = true;
  bool operator==(const WatchedPiece&) const = default;
};

/// The pieces in the order first added, one per content id; a piece once listed stays.
class BackupWatchlist {
 public:
  /// Appends the pieces whose content id is not listed yet; how many were appended.
  std::size_t merge(const std::vector<WatchedPiece>& built) {
    std::lock_guard lock(mutex_);
    std::size_t added = 0;
    for (const auto& piece : built) {
      if (!listed_.insert(piece.cid).second) continue;
      pieces_.push_back(piece);
      ++added;
    }
    return added;
  }
  std::vector<WatchedPiece> copy() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<WatchedPiece> pieces_;
  std::set<std::string> listed_;
};

/// Per content id: the bytes last found on disk and when, or when it was last found missing.
class PiecePresence {
 public:
  void note_found(const std::string& cid, std::uint64_t bytes, p2p::Instant at) {
    {
      std::lock_guard lock(found_mutex_);
      found_[cid] = {bytes, at};
    }
    std::lock_guard lock(missing_mutex_);
    missing_.erase(cid);
  }
  void note_missing(const std::string& cid, p2p::Instant at) {
    {
      std::lock_guard lock(found_mutex_);
      found_.erase(cid);
    }
    std::lock_guard lock(missing_mutex_);
    missing_[cid] = at;
  }
  /// The later of the piece's two readings; none when it was never checked.
  std::optional<p2p::Instant> last_check(const std::string& cid) const {
    std::optional<p2p::Instant> last;
    {
      std::lock_guard lock(found_mutex_);
      if (auto it = found_.find(cid); it != found_.end()) last = it->second.second;
    }
    std::lock_guard lock(missing_mutex_);
    if (auto it = missing_.find(cid); it != missing_.end() && (!last || it->second > *last)) last = it->second;
    return last;
  }
  /// Content id -> bytes on disk, for a pass to work on.
  std::map<std::string, std::uint64_t> bytes_on_disk() const {
    std::lock_guard lock(found_mutex_);
    std::map<std::string, std::uint64_t> snapshot;
    for (const auto& [cid, reading] : found_) snapshot.emplace(cid, reading.first);
    return snapshot;
  }
  bool found(const std::string& cid) const {
    std::lock_guard lock(found_mutex_);
    return found_.contains(cid);
  }

 private:
  mutable std::mutex found_mutex_;
  std::map<std::string, std::pair<std::uint64_t, p2p::Instant>> found_;
  mutable std::mutex missing_mutex_;
  std::map<std::string, p2p::Instant> missing_;
};

/// When each Lethe node last answered a query or delivered a chunk of a download.
class LetheAnswers {
 public:
  void note(const p2p::PeerId& peer, p2p::Instant at) {
    std::lock_guard lock(mutex_);
    answered_[peer] = at;
  }
  /// Whether the node answered less than `limit` before `now`.
  bool answered_within(const p2p::PeerId& peer, p2p::Duration limit, p2p::Instant now) const {
    std::lock_guard lock(mutex_);
    auto it = answered_.find(peer);
    return it != answered_.end() && now - it->second < limit;
  }

 private:
  mutable std::mutex mutex_;
  std::map<p2p::PeerId, p2p::Instant> answered_;
};

/// The Lethe nodes the census found claiming copies they could not show, each with when its
/// word on what it holds is taken again. Holds that have ended are forgotten as new ones come,
/// so the table keeps only the nodes held out now, however many were ever caught.
class RefutedLethes {
 public:
  /// Holds the peer out until `until` (a later hold already there stays), forgetting every
  /// hold that ended by `now`.
  void hold_out(const p2p::PeerId& peer, p2p::Instant until, p2p::Instant now) {
    std::lock_guard lock(mutex_);
    std::erase_if(until_, [&](const auto& held) { return held.second <= now; });
    auto& held = until_[peer];
    held = std::max(held, until);
  }
  bool held_out(const p2p::PeerId& peer, p2p::Instant now) const {
    std::lock_guard lock(mutex_);
    auto it = until_.find(peer);
    return it != until_.end() && now < it->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return until_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<p2p::PeerId, p2p::Instant> until_;
};

/// Content id -> when its latest push started.
class PushStarts {
 public:
  void note(const std::string& cid, p2p::Instant at) {
    std::lock_guard lock(mutex_);
    started_[cid] = at;
  }
  /// Drops the marks `max_age` old or older at `now`; the ids of those left.
  std::set<std::string> drop_stale(p2p::Duration max_age, p2p::Instant now) {
    std::lock_guard lock(mutex_);
    std::set<std::string> left;
    for (auto mark = started_.begin(); mark != started_.end();) {
      if (now - mark->second >= max_age) {
        mark = started_.erase(mark);
        continue;
      }
      left.insert(mark->first);
      ++mark;
    }
    return left;
  }
  std::optional<p2p::Instant> started(const std::string& cid) const {
    std::lock_guard lock(mutex_);
    auto it = started_.find(cid);
    return it == started_.end() ? std::nullopt : std::optional<p2p::Instant>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, p2p::Instant> started_;
};

/// Content id -> when its latest backup event (a Lethe node confirmed a copy) happened.
class BackupEvents {
 public:
  void note(const std::string& cid, p2p::Instant at) {
    std::lock_guard lock(mutex_);
    noted_[cid] = at;
  }
  /// The ids whose latest event is younger than `limit` at `now`.
  std::set<std::string> within(p2p::Duration limit, p2p::Instant now) const {
    std::lock_guard lock(mutex_);
    std::set<std::string> recent;
    for (const auto& [cid, at] : noted_) {
      if (now - at < limit) recent.insert(cid);
    }
    return recent;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, p2p::Instant> noted_;
};

/// The vault's backup check against the Lethe nodes: one run at a time, and when the last one
/// finished.
struct VaultVerifyRuns {
  AsyncMutex running;
  std::mutex mutex;
  std::optional<p2p::Instant> finished_at;
};

struct ReplicationCells {
  std::shared_ptr<BackupWatchlist> watchlist = std::make_shared<BackupWatchlist>();
  std::shared_ptr<PiecePresence> presence = std::make_shared<PiecePresence>();
  std::shared_ptr<PushStarts> push_started_at = std::make_shared<PushStarts>();
  std::shared_ptr<LetheAnswers> lethe_answers = std::make_shared<LetheAnswers>();
  std::shared_ptr<RefutedLethes> refuted = std::make_shared<RefutedLethes>();
  std::shared_ptr<BackupEvents> recent_backup_events = std::make_shared<BackupEvents>();
  std::shared_ptr<VaultVerifyRuns> vault_verify = std::make_shared<VaultVerifyRuns>();
  /// Unix milliseconds before which pushes are held back.
  std::shared_ptr<std::atomic<std::uint64_t>> push_pause_until = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace corvetail::app
