#include "app/state/transfer_tables.hpp"

#include "app/state/media/kept_from_background.hpp"

namespace corvetail::app {

void UploadTable::add(UploadEntry entry) {
  std::lock_guard lock(mutex_);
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
      return "source";
    case Awaits::Pause:
      return "pause";
    case Awaits::Unmetered:
      return "unmetered";
  }
  return "turn";
}

void ActiveDownloadBoard::set(const std::string& cid, RunningDownload download) {
  std::lock_guard lock(mutex_);
  running_.insert_or_assign(cid, std::move(download));
}

void ActiveDownloadBoard::remove(const std::string& cid) {
  std::lock_guard lock(mutex_);
  running_.erase(cid);
}

void ActiveDownloadBoard::remove_waiting(const std::string& cid) {
  std::lock_guard lock(mutex_);
  auto found = running_.find(cid);
  if (found != running_.end() && found->second.waiting && !found->second.parked()) running_.erase(found);
}

void ActiveDownloadBoard::remove_if_unchanged(const std::string& cid, const RunningDownload& seen) {
  std::lock_guard lock(mutex_);
  if (auto found = running_.find(cid); found != running_.end() && found->second == seen) running_.erase(found);
}

std::optional<RunningDownload> ActiveDownloadBoard::waiting_entry(const std::string& cid) const {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(cid);
  if (found == running_.end() || !found->second.waiting) return std::nullopt;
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

std::vector<ActiveDownload> ActiveDownloadBoard::shown(const KeptFromBackground& stopped) const {
  std::vector<ActiveDownload> shown;
  for (auto& [cid, download] : running()) {
    if (stopped.contains(cid)) continue;
    const auto awaits = download.waiting ? std::string(awaits_name(download.awaits)) : std::string();
    shown.push_back(ActiveDownload{cid, std::move(download.lane), std::move(download.mime_type), download.bytes_received,
                                   download.total_size, download.waiting, awaits});
  }
  return shown;
}

}  // namespace corvetail::app
