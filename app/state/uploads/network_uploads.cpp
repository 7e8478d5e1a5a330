/*
 * Follows each own file from its first tracking to its confirmation, and turns the chunks served
 * into progress. note_chunk_served records what went to each peer; confirm_and_measure reads those
 * records into acknowledged bytes and checks, and its output feeds smooth_and_view, which advances
 * the estimates and builds the views. Those two lock separately, so an entry may vanish between
 * them and is looked up again. dirty_ marks a change to the saved list until take_saved_if_changed
 * collects it.
 */
#include "app/state/uploads/network_uploads.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <tuple>

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kBurstWindow = milliseconds(150);
constexpr auto kCheckRecent = seconds(1);
constexpr auto kPeerRecent = seconds(120);
constexpr auto kConfirmedShown = seconds(10);
constexpr std::uint64_t kChunkGrain = 65'536;
constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();

bool pending(const TrackedUpload& entry) { return !entry.confirmed_at.has_value(); }

std::uint64_t sum_of(std::vector<std::uint32_t>::const_iterator first, std::vector<std::uint32_t>::const_iterator last) {
  // The 64-bit start value makes the whole sum 64-bit; a 32-bit one would wrap for large files.
  return std::accumulate(first, last, std::uint64_t{0});
}

// Compares against the room left, so the test itself cannot overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

bool has_storage_peer(const TrackedUpload& entry, const std::set<p2p::PeerId>& nodes) {
  return std::ranges::any_of(entry.peers, [&](const auto& peer) { return nodes.contains(peer.first); });
}

// A file served only to peers outside `nodes` still reads "waiting" with 0 bytes: other peers'
// downloads are no progress towards a stored copy.
UploadView view_of(const TrackedUpload& entry, const std::set<p2p::PeerId>& nodes, bool rate_known) {
  UploadView view{entry.cid, entry.mime, entry.total, std::uint64_t{0}, "waiting", entry.added_ms, 0};
  if (!pending(entry)) {
    view.state = "confirmed";
    view.bytes_confirmed = entry.total;
    view.confirmed_ms = entry.confirmed_ms;
  } else if (has_storage_peer(entry, nodes)) {
    view.state = "uploading";
    view.bytes_confirmed = entry.bytes_estimated;
    // Nothing measured yet: 0 once a rate says bytes are moving, unknown before.
    if (entry.bytes_estimated == 0 && entry.bytes_acknowledged == 0 && !rate_known) view.bytes_confirmed.reset();
  }
  return view;
}

}  // namespace

std::uint64_t truncate_to_u64(double value) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(value > 0)) return 0;
  // This is 2^64, the first double too large for the type; casting it or anything above would be
  // undefined.
  if (value >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(value);
}

void NetworkUploads::track_upload(const std::string& cid, const std::string& mime, std::uint64_t total,
                                  std::uint64_t added_ms) {
  if (cid.empty() || total == 0) return;
  std::lock_guard lock(mutex_);
  // Tracking a file again keeps its progress and its first added time.
  if (entries_.contains(cid)) return;
  TrackedUpload entry;
  entry.cid = cid;
  entry.mime = mime;
  entry.total = total;
  entry.added_ms = added_ms;
  entries_.emplace(cid, std::move(entry));
  dirty_ = true;
}

void NetworkUploads::track_upload_now(const std::string& cid, const std::string& mime, std::uint64_t total) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<milliseconds>(since_epoch).count();
  track_upload(cid, mime, total, ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
}

void NetworkUploads::untrack_upload(const std::string& cid) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(cid) > 0) dirty_ = true;
}

bool NetworkUploads::follows(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(cid);
}

bool NetworkUploads::uploads_empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

bool NetworkUploads::any_pending() const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(entries_, [](const auto& entry) { return pending(entry.second); });
}

void NetworkUploads::note_chunk_served(const std::string& cid, const p2p::PeerId& peer, std::uint64_t offset,
                                       std::uint32_t length, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(cid);
  if (found == entries_.end()) return;
  auto& entry = found->second;
  if (!pending(entry) || length == 0 || offset >= entry.total) return;
  auto record = entry.peers.find(peer);
  if (record == entry.peers.end()) {
    // A full table turns new peers away, while those already in it are still updated.
    if (entry.peers.size() >= kUploadPeersMax) return;
    record = entry.peers.emplace(peer, PeerSendRecord{}).first;
  }
  auto& sent = record->second;
  const bool known = sent.offsets.contains(offset);
  // Bounds the distinct offsets kept per peer, whatever it asks for: a file of 1,000,000 bytes
  // allows 15 + 2 = 17. A known offset passes even at the limit, to renew last_at.
  if (sent.offsets.size() >= entry.total / kChunkGrain + 2 && !known) return;
  if (!sent.first_at) sent.first_at = now;
  sent.last_at = now;
  // A chunk sent again shows the peer is active but adds no bytes, so the sum of the sizes is not
  // inflated by repeats.
  if (known) return;
  sent.offsets.insert(offset);
  sent.chunk_sizes.push_back(length);
  // Counts the chunks that went out within 150 ms of the first. confirm_and_measure takes that
  // number as what the peer keeps in flight.
  if (now - *sent.first_at <= kBurstWindow) ++sent.burst;
}

std::vector<std::pair<std::string, std::uint64_t>> NetworkUploads::pending_files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::uint64_t>> files;
  for (const auto& [cid, entry] : entries_) {
    if (pending(entry)) files.emplace_back(cid, entry.total);
  }
  return files;
}

UploadTickOutput NetworkUploads::confirm_and_measure(const UploadTickInput& input) {
  UploadTickOutput out;
  std::lock_guard lock(mutex_);
  for (auto& [cid, entry] : entries_) {
    if (!pending(entry) || !input.newly_confirmed.contains(cid)) continue;
    if (has_storage_peer(entry, input.storage_nodes)) {
      // Only the part not yet counted is added: with 600 of 1,000 bytes acknowledged, 400. A file
      // confirmed without any chunk served to a storage node adds nothing.
      out.bytes_delta += entry.total > entry.bytes_acknowledged ? entry.total - entry.bytes_acknowledged : 0;
    }
    entry.confirmed_ms = input.now_ms;
    entry.confirmed_at = input.now;
    entry.bytes_estimated = entry.bytes_acknowledged = entry.total;
    // The saved list holds pending files only, so a confirmation changes it.
    dirty_ = true;
  }
  for (auto& [cid, entry] : entries_) {
    if (!pending(entry)) continue;
    // Read once before the peers are walked, so several nodes can be asked in the same tick; after
    // that the file rests for a second.
    const bool recent = entry.check_requested_at && input.now - *entry.check_requested_at < kCheckRecent;
    std::uint64_t best_sent = 0;
    std::uint64_t best_ack = 0;
    bool check_added = false;
    for (const auto& [peer, record] : entry.peers) {
      if (!input.storage_nodes.contains(peer)) continue;
      const auto& sizes = record.chunk_sizes;
      const std::uint64_t sent = std::min(entry.total, sum_of(sizes.begin(), sizes.end()));
      const std::size_t in_flight = std::max<std::uint64_t>(record.burst, 1);
      // The last chunks, as many as the burst and at least one, count as sent but not yet
      // received. Ten chunks of 65,536 with a burst of 3 give 7 x 65,536 = 458,752 acknowledged.
      // The size test keeps the iterator from stepping before the beginning.
      const std::uint64_t acked =
          sizes.size() <= in_flight ? 0 : std::min(entry.total, sum_of(sizes.begin(), sizes.end() - in_flight));
      // The best single node counts, not the sum: 600 bytes at one and 400 at another are no whole
      // copy of 1,000.
      best_sent = std::max(best_sent, sent);
      best_ack = std::max(best_ack, acked);
      // Everything went to this node lately: time to ask whether it holds the whole file.
      if (record.last_at && input.now - *record.last_at < kPeerRecent && !recent && sent == entry.total) {
        out.checks[peer].push_back(cid);
        check_added = true;
      }
    }
    if (check_added) entry.check_requested_at = input.now;
    // The acknowledged figure never falls, even when the best node drops out of the storage nodes,
    // so no byte enters bytes_delta twice.
    if (best_ack > entry.bytes_acknowledged) {
      out.bytes_delta += best_ack - entry.bytes_acknowledged;
      entry.bytes_acknowledged = best_ack;
    }
    if (best_sent > 0) out.in_progress.push_back({cid, best_ack, best_sent});
  }
  return out;
}

std::pair<std::vector<UploadView>, std::uint64_t> NetworkUploads::smooth_and_view(const UploadTickInput& input,
                                                                                  const UploadTickOutput& measured,
                                                                                  std::optional<double> rate,
                                                                                  p2p::Duration dt) {
  std::lock_guard lock(mutex_);
  const auto below_high = [&](const UploadTickOutput::InProgress& item) {
    auto found = entries_.find(item.cid);
    return found != entries_.end() && found->second.bytes_estimated < item.high;
  };
  const auto behind = static_cast<std::size_t>(std::ranges::count_if(measured.in_progress, below_high));
  // The rate is split evenly among the files whose estimate is still below what was sent. At
  // 300,000 bytes a second with three behind, half a second moves each by 50,000.
  const double share = rate && *rate > 0 && behind > 0 ? *rate / static_cast<double>(behind) : 0.0;
  const double seconds_passed = std::chrono::duration<double>(dt).count();
  for (const auto& item : measured.in_progress) {
    auto found = entries_.find(item.cid);
    if (found == entries_.end()) continue;
    auto& estimated = found->second.bytes_estimated;
    const std::uint64_t grown = saturating_add(estimated, truncate_to_u64(share * seconds_passed));
    // Keeps the estimate between acknowledged and sent, and never lets it go back. From 100 with
    // low 300 and high 400, a growth to 250 gives 300 and one to 500 gives 400.
    estimated = std::max(estimated, std::min(item.high, std::max(item.low, grown)));
  }
  // dirty_ stays as it is: a confirmed entry had already left the saved list.
  std::erase_if(entries_, [&](const auto& entry) {
    return entry.second.confirmed_at && input.now - *entry.second.confirmed_at >= kConfirmedShown;
  });
  std::vector<UploadView> views;
  std::uint64_t remaining = 0;
  for (const auto& [cid, entry] : entries_) {
    views.push_back(view_of(entry, input.storage_nodes, rate.has_value()));
    if (pending(entry) && entry.total > entry.bytes_estimated) {
      remaining = saturating_add(remaining, entry.total - entry.bytes_estimated);
    }
  }
  // The map runs by content id, so the views are put in order of adding, with the id settling
  // ties.
  std::ranges::sort(views, [](const UploadView& a, const UploadView& b) {
    return std::tie(a.added_ms, a.cid) < std::tie(b.added_ms, b.cid);
  });
  return {std::move(views), remaining};
}

std::optional<std::vector<SavedUpload>> NetworkUploads::take_saved_if_changed() {
  std::lock_guard lock(mutex_);
  if (!dirty_) return std::nullopt;
  // Cleared on taking, so the same change is not handed out twice; a caller that drops the result
  // gets nothing more until the next change.
  dirty_ = false;
  std::vector<SavedUpload> saved;
  for (const auto& [cid, entry] : entries_) {
    // With nothing pending the result is an empty list, not nullopt: the caller learns that the
    // saved list has become empty.
    if (pending(entry)) saved.push_back({cid, entry.mime, entry.total, entry.added_ms});
  }
  std::ranges::sort(saved, [](const SavedUpload& a, const SavedUpload& b) {
    return std::tie(a.added_ms, a.cid) < std::tie(b.added_ms, b.cid);
  });
  return saved;
}

}  // namespace corvetail::app
