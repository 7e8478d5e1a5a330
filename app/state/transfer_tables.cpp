/*
 * Keeps the upload entries and the download board behind a mutex each, and folds the board into
 * the rows the interface lists. A download enters through set and leaves through one of three
 * removals, which hand its figures to left_locked before erasing it. shown reads those figures
 * later, for a video whose pieces outlast its own entry. Readers get copies, so they work on them
 * without holding a lock.
 */
#include "app/state/transfer_tables.hpp"

#include <algorithm>

#include "app/state/cid_set.hpp"
#include "app/state/media/hls_segment_owners.hpp"
#include "app/state/media/kept_from_background.hpp"

namespace corvetail::app {

void UploadTable::add(UploadEntry entry) {
  std::lock_guard lock(mutex_);
  // The id is copied out first, since the entry that holds it is moved in the same call.
  auto id = entry.upload_id;
  entries_.insert_or_assign(std::move(id), std::move(entry));
}

void UploadTable::remove(const std::string& upload_id) {
  std::lock_guard lock(mutex_);
  entries_.erase(upload_id);
}

std::vector<UploadEntry> UploadTable::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<UploadEntry> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry);
  return out;
}

std::string_view awaits_name(Awaits awaits) {
  switch (awaits) {
    case Awaits::Turn:
      return "turn";
    case Awaits::Search:
      return "search";
    case Awaits::Source:
    case Awaits::Holder:
      return "source";
    case Awaits::Pause:
      return "pause";
    case Awaits::Unmetered:
      return "unmetered";
  }
  // Reached only by a value outside the enumerators.
  return "turn";
}

// The caller holds mutex_. left_ finds figures by content id and left_order_ finds the id by order
// of leaving, so both maps must change together.
void ActiveDownloadBoard::left_locked(const std::string& cid, const RunningDownload& entry) {
  if (entry.total_size == 0) return;
  if (auto kept = left_.find(cid); kept != left_.end()) left_order_.erase(kept->second.order);
  const auto order = leaving_++;
  left_.insert_or_assign(cid, LeftFigures{entry.mime_type, entry.bytes_received, entry.total_size, order});
  left_order_.emplace(order, cid);
  // leaving_ only grows, so the first key of left_order_ is the earliest to leave. Its id has to
  // be read for the erase in left_ before its own row goes.
  while (left_.size() > kLeftFiguresKept) {
    left_.erase(left_order_.begin()->second);
    left_order_.erase(left_order_.begin());
  }
}

void ActiveDownloadBoard::set(const std::string& cid, RunningDownload download) {
  std::lock_guard lock(mutex_);
  // Back on the board, the download speaks for itself again. Both maps drop it: an order left
  // behind would later make the trimming loop erase the wrong figures, or none.
  if (auto kept = left_.find(cid); kept != left_.end()) {
    left_order_.erase(kept->second.order);
    left_.erase(kept);
  }
  running_.insert_or_assign(cid, std::move(download));
}

void ActiveDownloadBoard::remove(const std::string& cid) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(cid);
  if (found == running_.end()) return;
  left_locked(cid, found->second);
  running_.erase(found);
}

void ActiveDownloadBoard::remove_waiting(const std::string& cid) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(cid);
  // An entry waiting for Holder does go, although its name reads "source" too: parked() covers
  // only Source and Pause.
  if (found == running_.end() || !found->second.waiting || found->second.parked()) return;
  left_locked(cid, found->second);
  running_.erase(found);
}

void ActiveDownloadBoard::remove_if_unchanged(const std::string& cid, const RunningDownload& seen) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(cid);
  // The comparison covers every field, so even a change in the bytes received keeps the entry.
  if (found == running_.end() || found->second != seen) return;
  left_locked(cid, found->second);
  running_.erase(found);
}

std::optional<RunningDownload> ActiveDownloadBoard::waiting_entry(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(cid);
  if (found == running_.end() || !found->second.waiting) return std::nullopt;
  return found->second;
}

std::optional<RunningDownload> ActiveDownloadBoard::entry(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(cid);
  if (found == running_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, RunningDownload> ActiveDownloadBoard::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool ActiveDownloadBoard::fetching(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(cid);
  return found != running_.end() && !found->second.waiting;
}

std::vector<ActiveDownload> ActiveDownloadBoard::shown(const KeptFromBackground& stopped,
                                                       const HlsSegmentOwners& pieces, const CidSet& verifying) const {
  std::map<std::string, RunningDownload> listed;
  // Per video, the entries of its pieces and the type they name it by.
  std::map<std::string, std::pair<std::vector<RunningDownload>, std::string>> under;
  // running() returns a copy made under the lock. The loop may therefore move out of it, and the
  // calls on the other tables happen with the board unlocked.
  for (auto& [cid, download] : running()) {
    if (stopped.contains(cid)) continue;
    if (auto owner = pieces.owner_of(cid)) {
      // The video is whole here, or its whole file is being checked: its pieces are cut from it,
      // whatever their downloads wait for.
      if (pieces.whole(owner->video) || verifying.contains(owner->video)) continue;
      auto& video = under[owner->video];
      video.first.push_back(std::move(download));
      video.second = std::move(owner->mime_type);
    } else {
      listed.emplace(cid, std::move(download));
    }
  }
  std::map<std::string, LeftFigures> left;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [video, its] : under) {
      if (auto own = left_.find(video); own != left_.end() && !listed.contains(video)) left.insert(*own);
    }
  }
  for (auto& [video, its] : under) {
    if (listed.contains(video)) continue;
    auto& [entries, mime_type] = its;
    const bool running = std::any_of(entries.begin(), entries.end(), [](const auto& piece) { return !piece.waiting; });
    RunningDownload row{entries.front().lane, mime_type, 0, 0, !running};
    // Its own download ended (its start fetched ahead of the rest, or its lane let go of it)
    // while its pieces still come: what its own file held then is what it still holds.
    if (const auto own = left.find(video); own != left.end()) {
      row.bytes_received = own->second.bytes_received;
      row.total_size = own->second.total_size;
      if (row.mime_type.empty()) row.mime_type = own->second.mime_type;
    }
    std::optional<Awaits> soonest;
    for (const auto& piece : entries) {
      // Only pieces in the row's own state compete, and the lowest enumerator wins. Three waiting
      // for Pause (3), Search (1) and Holder (5) give Search; if one piece runs, what the waiting
      // ones wait for does not count.
      if (piece.waiting == row.waiting) soonest = std::min(soonest.value_or(piece.awaits), piece.awaits);
    }
    row.awaits = soonest.value_or(Awaits::Turn);
    listed.emplace(video, std::move(row));
  }
  std::vector<ActiveDownload> shown;
  for (auto& [cid, download] : listed) {
    // The text stays empty only for a download that really fetches. A running one looking for a
    // holder says "search" or "source", and one queued in its lane says "turn".
    const bool awaiting = download.waiting || download.awaits != Awaits::Turn;
    const auto awaits = awaiting ? std::string(awaits_name(download.awaits)) : std::string();
    shown.push_back(ActiveDownload{cid, std::move(download.lane), std::move(download.mime_type), download.bytes_received,
                                   download.total_size, download.waiting, awaits});
  }
  return shown;
}

}  // namespace corvetail::app
