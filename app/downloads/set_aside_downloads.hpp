#pragma once
// The downloads a lane began and set aside, to take up again by itself: one the express lane
// handed back to the background lane, which runs it once the foreground lets it; one waiting out
// its retry's backoff. Off the list of downloads, the user could neither see nor stop them, and
// they would come back after "Detener todas". So each stays on the board, marked waiting with the
// figures it had when it was set aside, while its lane holds it for later; the lane that holds it
// answers for its entry and takes it off once it lets go of it (it runs it again, drops it, or the
// other lane took it). An entry a lane set aside for the other stays until that lane takes it in:
// only the holder ever takes a waiting entry off. Used on its lane's task only.
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/state/transfer_tables.hpp"

namespace corvetail::app::downloads {

/// A download handed to the other lane, listed as waiting there (its figures' lane) until that
/// lane takes it in and answers for it.
void list_handed_over(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures);

class SetAsideDownloads {
 public:
  /// The download goes on the board as waiting with `figures`, and this lane answers for it: one
  /// it set aside itself, or one the other lane handed it (listed again, as this lane may have
  /// taken its entry off meanwhile, settling an earlier hold of the same download).
  void set_aside(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures);
  /// The lane runs it again: its running entry replaces the waiting one.
  void resume(std::string_view cid);
  /// Off the board, each download the lane no longer holds for later (`held` false).
  void settle(ActiveDownloadBoard& board, const std::function<bool(const std::string&)>& held);

 private:
  std::set<std::string, std::less<>> cids_;
};

}  // namespace corvetail::app::downloads
