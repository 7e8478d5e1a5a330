/*
 * Moves downloads that are not running between being set aside, parked, resumed and dropped. The
 * board entry carries the figures and what the download awaits, while `cids_` marks those this
 * object answers for. Setting aside or adopting puts a download in both; parking keeps the board
 * entry but takes it out of the set, and resuming does the same with a running entry. The two
 * kinds are therefore cleaned up apart: settle goes through the set, settle_parked through the
 * parked board entries.
 */
#include "app/downloads/set_aside_downloads.hpp"

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/partial_listing.hpp"
#include "app/downloads/retries/retry_policy.hpp"
#include "core/store/media_messages.hpp"

namespace corvetail::app::downloads {

// Sets `waiting` itself, so callers need not; what the entry awaits is listed as given.
void list_handed_over(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures) {
  figures.waiting = true;
  board.set(cid, std::move(figures));
}

// Takes the figures from the first source that has any: the waiting board entry, then the partial
// download on disk, which is skipped for an empty account. The messages only fill a missing type
// or size. Lane and wait are overwritten at the end, so even a copied parked entry comes back
// awaiting its turn.
RunningDownload known_figures(const ActiveDownloadBoard& board, std::string_view lane, const std::string& cid,
                              const std::filesystem::path& account, const core::SqliteStorePtr& store) {
  RunningDownload figures;
  if (auto listed = board.waiting_entry(cid)) {
    figures = std::move(*listed);
  } else if (auto partial = account.empty() ? std::nullopt : read_partial_download(account, cid)) {
    // Set before the received bytes, which it caps: with none recorded, 4096 bytes on disk and a
    // total of 1000, the figure is 1000.
    figures.total_size = partial->total_size;
    // Blocks are counted whole: a short file takes more on disk than it holds.
    figures.bytes_received =
        partial->bytes_received > 0 ? partial->bytes_received : std::min(partial->disk_bytes, figures.total_size);
    figures.mime_type = std::move(partial->mime_type);
  }
  // Nothing on disk yet (a preparation that found nobody), or a record that says little: what
  // the messages say of the object still tells the user what it is.
  if ((figures.mime_type.empty() || figures.total_size == 0) && store) {
    if (auto info = core::get_media_file_info(*store, cid)) {
      if (figures.mime_type.empty()) figures.mime_type = std::move(info->media_type);
      // Only a positive size is taken; a negative one would become huge in the unsigned cast.
      if (figures.total_size == 0 && info->media_size > 0) {
        figures.total_size = static_cast<std::uint64_t>(info->media_size);
      }
    }
  }
  figures.lane = std::string(lane);
  figures.waiting = true;
  figures.awaits = Awaits::Turn;
  return figures;
}

Awaits awaits_after_failure(std::string_view failure) {
  // The preparation's words when no candidate gave a META answer; the last error says why.
  const bool unanswered = failure.starts_with("no peer has file");
  // Both conditions are needed: a failure with these words that was a timeout still only awaits
  // its turn.
  return unanswered && !failure_timed_out(failure) ? Awaits::Holder : Awaits::Turn;
}

Awaits parked_awaits(const NotFoundPark& park, std::string_view cid) {
  return park.is_not_found_park(cid) ? Awaits::Source : Awaits::Pause;
}

// Being kept from the background lane overrides the park. Otherwise either the park itself or the
// source hub is enough to hold the download.
bool park_holds(const DownloadParts& parts, const std::string& cid) {
  if (parts.lanes.kept_from_background->contains(cid)) return false;
  return parts.park->is_parked_not_found(cid) || parts.source_hub->takes_up_lifted(cid);
}

void settle_parked(ActiveDownloadBoard& board, const DownloadParts& parts) {
  for (const auto& [cid, download] : board.running()) {
    // Compared when taken off: a lane that took the download in meanwhile answers for it now.
    if (download.parked() && !park_holds(parts, cid)) board.remove_if_unchanged(cid, download);
  }
}

// False for a piece whose video is already whole, even if still listed as parked. A content id
// with no owner skips that test and depends on its board entry alone.
bool parked_for_a_lane(const ActiveDownloadBoard& board, const DownloadParts& parts, const std::string& cid) {
  if (parts.lanes.kept_from_background->contains(cid)) return false;
  const auto& pieces = *parts.lanes.hls_segment_owners;
  if (const auto owner = pieces.owner_of(cid); owner && pieces.whole(owner->video)) return false;
  const auto listed = board.waiting_entry(cid);
  return listed && listed->parked();
}

// The reason in `figures` is kept, so callers set `awaits` before calling.
void SetAsideDownloads::set_aside(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures) {
  list_handed_over(board, cid, std::move(figures));
  cids_.insert(cid);
}

void SetAsideDownloads::park(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures,
                             Awaits awaits) {
  // Leaving the set first keeps settle from removing the board entry listed below.
  let_go(cid);
  figures.awaits = awaits;
  list_handed_over(board, cid, std::move(figures));
}

// `figures` is called only when an entry will be listed. A retry uses the given `awaits`; a parked
// download gets its reason from the park instead. When neither applies, board and set stay
// untouched.
void SetAsideDownloads::after_failure(ActiveDownloadBoard& board, const NotFoundPark& park, bool retrying,
                                      const std::string& cid, const std::function<RunningDownload()>& figures,
                                      Awaits awaits) {
  if (retrying) {
    auto listed = figures();
    listed.awaits = awaits;
    set_aside(board, cid, std::move(listed));
  } else if (park.is_parked_not_found(cid)) {
    // The class name is needed because the parameter `park` hides the method.
    SetAsideDownloads::park(board, cid, figures(), parked_awaits(park, cid));
  }
}

// Acts only on downloads in the set, so parked ones keep their reason. An unchanged reason writes
// nothing to the board.
void SetAsideDownloads::awaiting(ActiveDownloadBoard& board, const std::string& cid, Awaits awaits) {
  if (!contains(cid)) return;
  auto listed = board.waiting_entry(cid);
  if (!listed || listed->awaits == awaits) return;
  listed->awaits = awaits;
  board.set(cid, std::move(*listed));
}

// Only a download awaiting a holder moves on to searching; one awaiting its turn stays as it is.
void SetAsideDownloads::retry_due(ActiveDownloadBoard& board, const std::string& cid) {
  const auto listed = board.waiting_entry(cid);
  if (listed && listed->awaits == Awaits::Holder) awaiting(board, cid, Awaits::Search);
}

// The reverse of park. The reason is changed first because set_aside lists it as given. False
// means nothing was changed.
bool SetAsideDownloads::adopt(ActiveDownloadBoard& board, const std::string& cid) {
  auto listed = board.waiting_entry(cid);
  if (!listed || !listed->parked()) return false;
  listed->awaits = Awaits::Turn;
  set_aside(board, cid, std::move(*listed));
  return true;
}

// Once out of the set, settle can no longer take the entry for an abandoned wait.
void SetAsideDownloads::resume(ActiveDownloadBoard& board, const std::string& cid, RunningDownload running) {
  let_go(cid);
  board.set(cid, std::move(running));
}

// Does nothing for an unknown content id, so park and resume can call it unconditionally.
void SetAsideDownloads::let_go(std::string_view cid) {
  if (auto found = cids_.find(cid); found != cids_.end()) cids_.erase(found);
}

void SetAsideDownloads::settle(ActiveDownloadBoard& board, const std::function<bool(const std::string&)>& held) {
  for (auto cid = cids_.begin(); cid != cids_.end();) {
    if (held(*cid)) {
      ++cid;
      continue;
    }
    // Must precede the erase, which destroys the string that `cid` points to; erase then returns
    // the next element, so the loop goes on with a valid iterator.
    board.remove_waiting(*cid);
    cid = cids_.erase(cid);
  }
}

}  // namespace corvetail::app::downloads
