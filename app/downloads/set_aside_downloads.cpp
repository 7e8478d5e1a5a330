#include "app/downloads/set_aside_downloads.hpp"

namespace corvetail::app::downloads {

void list_handed_over(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures) {
  figures.waiting = true;
  board.set(cid, std::move(figures));
}

void SetAsideDownloads::set_aside(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures) {
  list_handed_over(board, cid, std::move(figures));
  cids_.insert(cid);
}

void SetAsideDownloads::resume(std::string_view cid) {
  if (auto found = cids_.find(cid); found != cids_.end()) cids_.erase(found);
}

void SetAsideDownloads::settle(ActiveDownloadBoard& board, const std::function<bool(const std::string&)>& held) {
  for (auto cid = cids_.begin(); cid != cids_.end();) {
    if (held(*cid)) {
      ++cid;
      continue;
    }
    board.remove_waiting(*cid);
    cid = cids_.erase(cid);
  }
}

}  // namespace corvetail::app::downloads
