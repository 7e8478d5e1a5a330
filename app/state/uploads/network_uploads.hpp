#pragma once
// NetworkUploads: the user's own media files that no storage node has confirmed to hold yet.
// Peers pull chunks of them; every chunk request the node serves is noted per peer (at most 16
// peers per file, at most total / 64 KiB + 2 distinct offsets per peer), and the upkeep tick
// turns those notes into bytes sent and bytes a storage node provably received. A file leaves
// 10 s after a storage node confirmed it, or when it is untracked.
//
// What counts as received: a peer asks for its first chunks in a burst (those within 150 ms of
// its first request) before any came back, so the last `burst` chunks it asked for may still
// be on their way; everything asked before them has arrived.
//
// One mutex guards the table, held only for one operation; no other lock is taken under it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

inline constexpr std::size_t kUploadPeersMax = 16;

/// A rate or a time as a whole count: 0 for NaN and below one, the largest count from 2^64 up.
std::uint64_t truncate_to_u64(double value);

struct PeerSendRecord {
  std::vector<std::uint32_t> chunk_sizes;  // each distinct chunk asked, in request order
  std::set<std::uint64_t> offsets;
  std::optional<p2p::Instant> first_at;
  std::optional<p2p::Instant> last_at;
  std::uint64_t burst = 0;
};

struct TrackedUpload {
  std::string cid;
  std::string mime;
  std::uint64_t total = 0;
  std::uint64_t added_ms = 0;
  std::optional<p2p::Instant> check_requested_at;
  std::uint64_t confirmed_ms = 0;
  std::optional<p2p::Instant> confirmed_at;  // absent while pending
  std::map<p2p::PeerId, PeerSendRecord> peers;
  std::uint64_t bytes_estimated = 0;
  std::uint64_t bytes_acknowledged = 0;
};

/// A pending file as the list of the next launch keeps it.
struct SavedUpload {
  std::string cid;
  std::string mime;
  std::uint64_t total = 0;
  std::uint64_t added_ms = 0;
  bool operator==(const SavedUpload&) const = default;
};

/// One file as the interface shows it.
struct UploadView {
  std::string cid;
  std::string mime_type;
  std::uint64_t bytes_total = 0;
  std::optional<std::uint64_t> bytes_confirmed;
  std::string state;  // "waiting", "uploading" or "confirmed"
  std::uint64_t added_ms = 0;
  std::uint64_t confirmed_ms = 0;
  bool operator==(const UploadView&) const = default;
};

/// What one tick knows before it takes the table's lock.
struct UploadTickInput {
  p2p::Instant now;
  std::uint64_t now_ms = 0;
  std::set<p2p::PeerId> storage_nodes;
  std::set<std::string> newly_confirmed;
};

/// What the tick takes away from the table.
struct UploadTickOutput {
  std::uint64_t bytes_delta = 0;
  struct InProgress {
    std::string cid;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  std::vector<InProgress> in_progress;
  /// Storage node -> the files to ask it about.
  std::map<p2p::PeerId, std::vector<std::string>> checks;
};

class NetworkUploads {
 public:
  /// Nothing for an empty id, a total of 0 or an id already tracked (the first entry stays).
  void track_upload(const std::string& cid, const std::string& mime, std::uint64_t total, std::uint64_t added_ms);
  /// `track_upload` stamped with the current Unix time in milliseconds.
  void track_upload_now(const std::string& cid, const std::string& mime, std::uint64_t total);
  void untrack_upload(const std::string& cid);
  /// Whether the file is in the table (pending, or confirmed less than 10 s ago).
  bool follows(const std::string& cid) const;
  bool uploads_empty() const;
  /// Whether a file is still waiting for its confirmation.
  bool any_pending() const;
  void note_chunk_served(const std::string& cid, const p2p::PeerId& peer, std::uint64_t offset, std::uint32_t length,
                         p2p::Instant now);

  /// (cid, total) of the pending files.
  std::vector<std::pair<std::string, std::uint64_t>> pending_files() const;

  /// Steps of one tick under the lock: confirmations, then bytes sent and acknowledged per
  /// file and the node checks that are due.
  UploadTickOutput confirm_and_measure(const UploadTickInput& input);
  /// Smooths the shown bytes of the files in progress with the rate, drops confirmations 10 s
  /// old, and gives the views (sorted by `added_ms`, then id) and the bytes left.
  std::pair<std::vector<UploadView>, std::uint64_t> smooth_and_view(const UploadTickInput& input,
                                                                    const UploadTickOutput& measured,
                                                                    std::optional<double> rate, p2p::Duration dt);
  /// The pending list to save when the table changed since the last call.
  std::optional<std::vector<SavedUpload>> take_saved_if_changed();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TrackedUpload> entries_;
  bool dirty_ = false;
};

/// A table shared by the node's tasks and commands.
using NetworkUploadsPtr = std::shared_ptr<NetworkUploads>;

}  // namespace corvetail::app
