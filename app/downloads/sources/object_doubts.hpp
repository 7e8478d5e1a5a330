#pragma once
// ObjectDoubts: what the node has learnt not to believe about the objects it downloads, per
// content id. The content id is the SHA-256 of the object, and it is the only thing a download
// can check, once the whole file is on disk; everything here comes from that check or from peers
// contradicting each other:
//   - marked peers: a peer that sent bytes the object's hash disproves, or announced a size the
//     verified object does not have, is asked nothing more for that object for an hour;
//   - announced sizes: every size peers gave in their META answers, with its announcers and how
//     often a download of that size failed (the preparation settles disputes with them);
//   - the repair of a download whose file failed its hash: which peer sent each chunk on disk,
//     and whose chunks are being fetched again from the others.
// Nothing of it goes on the wire: a mark only keeps this node's own downloads away from a peer.
//
// Bounded, since peers fill it: at most 1024 objects (the one touched longest ago goes first),
// 64 announcers per size and 8 sizes per object; an object untouched for an hour is forgotten.
// One mutex, held for each operation alone; log lines are written after it is released.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/downloads/part_writer/part_writer_records.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kDoubtsKeptFor = std::chrono::hours(1);
inline constexpr std::size_t kDoubtedObjectsMax = 1024;
inline constexpr std::size_t kAnnouncersPerSizeMax = 64;
inline constexpr std::size_t kSizesPerObjectMax = 8;

/// The repair of one download whose file failed its hash.
struct HashRepair {
  /// Per chunk, who sent what is on disk (none: an earlier writer's chunk, such as one written
  /// before a restart).
  ChunkOrigins origins;
  /// A round runs: the chunks `suspect` sent are fetched again from the other sources.
  bool round_running = false;
  ChunkOrigin suspect;
  /// Every sender suspected so far by this repair, in order.
  std::vector<ChunkOrigin> suspected;
  bool operator==(const HashRepair&) const = default;
};

class ObjectDoubts {
 public:
  explicit ObjectDoubts(std::shared_ptr<p2p::TimerSource> timers) : timers_(std::move(timers)) {}

  // ---- Marked peers ----
  /// Marks `peer` for the object (logged with `reason`); it leaves the object's announcers.
  void mark_peer(std::string_view cid, const p2p::PeerId& peer, std::string_view reason);
  bool is_marked(std::string_view cid, const p2p::PeerId& peer) const;
  /// Whether a download of the object must not take `peer` as a source: it is marked, or the
  /// running repair round is fetching its chunks again from the others.
  bool keeps_out(std::string_view cid, const p2p::PeerId& peer) const;
  /// Every peer `keeps_out` names for the object.
  std::vector<p2p::PeerId> kept_out(std::string_view cid) const;

  // ---- Announced sizes ----
  /// A META answer of an unmarked peer: `size` for the object.
  void note_announced_size(std::string_view cid, const p2p::PeerId& peer, std::uint64_t size);
  /// A download of `size` bytes could not be made whole and right.
  void note_size_failed(std::string_view cid, std::uint64_t size);
  /// Per size, the downloads of that size that failed.
  std::map<std::uint64_t, std::uint32_t> size_failures(std::string_view cid) const;
  /// Whether unmarked peers announced the object with different sizes.
  bool size_disputed(std::string_view cid) const;

  // ---- Repair of a download that failed its hash ----
  /// The object's repair; none when no repair runs.
  std::optional<HashRepair> repair(std::string_view cid) const;
  void set_repair(std::string_view cid, HashRepair repair);
  /// A fresh download of the object (or one started over) has no repair.
  void forget_repair(std::string_view cid);

  /// The object is in place with `verified_size` bytes: the suspect of the running round is
  /// marked (its chunks were replaced and the file then verified), so is every peer that
  /// announced another size; the sizes and the repair are forgotten, the marks kept.
  void conclude(std::string_view cid, std::uint64_t verified_size);

 private:
  struct SizeRecord {
    std::vector<p2p::PeerId> announcers;
    std::uint32_t failures = 0;
  };
  struct Entry {
    std::unordered_map<p2p::PeerId, p2p::Instant> marked;  // until when
    std::map<std::uint64_t, SizeRecord> sizes;
    std::optional<HashRepair> repair;
    p2p::Instant touched;
  };
  struct Mark {
    p2p::PeerId peer;
    std::string reason;
  };

  /// The object's entry, made when missing (lock held); older entries are pruned first.
  Entry& touch_locked(std::string_view cid, p2p::Instant now);
  const Entry* find_locked(std::string_view cid) const;
  bool marked_locked(const Entry& entry, const p2p::PeerId& peer, p2p::Instant now) const;
  void prune_locked(p2p::Instant now);
  static void mark_locked(Entry& entry, const p2p::PeerId& peer, p2p::Instant now);
  static void log_marks(std::string_view cid, const std::vector<Mark>& marks);

  std::shared_ptr<p2p::TimerSource> timers_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace corvetail::app::downloads
