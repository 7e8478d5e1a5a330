#pragma once
// The downloads a lane began and set aside, to take up again by itself: one the express lane
// handed back to the background lane, which runs it once the foreground lets it; one waiting out
// its retry's backoff, or the provider search started for it; one held back on a metered network;
// one the not-found park holds, nobody having it or after repeated failures, until a provider is
// found, a new peer comes, the network changes or its time is up. Off the list of downloads, the
// user could neither see nor stop them, and they would come back after "Detener todas". So each
// stays on the board, marked waiting for what it waits for, with what is known of it, while it is
// held for later; whoever holds it answers for its entry and takes it off once it lets go of it.
// A lane holds what it set aside until it runs it again, drops it, or the other lane took it; an
// entry a lane set aside for the other stays until that lane takes it in; a parked one is the
// park's until a lane takes it in again (a lifted park requeued, a request for it), and goes when
// the user stopped it or its park went with nobody to take it up again. Only the holder ever takes
// a waiting entry off. `SetAsideDownloads` is used on its lane's task only.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/state/transfer_tables.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::downloads {

struct DownloadParts;
class NotFoundPark;

/// A download handed to the other lane, listed as waiting there (its figures' lane) until that
/// lane takes it in and answers for it.
void list_handed_over(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures);

/// What is known of a download set aside without its job at hand, for `lane`: what the board lists
/// it with while it waits; else its partial file (the side record's bytes, size and type, or the
/// file's bytes on disk and length), and the type and size the messages carrying it give where the
/// disk tells none. Waiting for its turn. Blocking (one small file and one store read).
RunningDownload known_figures(const ActiveDownloadBoard& board, std::string_view lane, const std::string& cid,
                              const std::filesystem::path& account, const core::SqliteStorePtr& store);

/// What a download whose preparation failed with `failure` waits for while its retry waits: none
/// of its candidates answering at all (each out of reach, its link cut) is a holder (nobody has
/// it now); a slow answer or anything else, its turn.
Awaits awaits_after_failure(std::string_view failure);

/// What a parked download waits for: a source when nobody was found holding it, else the end of
/// its pause.
Awaits parked_awaits(const NotFoundPark& park, std::string_view cid);

/// Whether the park still holds the download for later: not stopped by the user nor removed by a
/// clean-up, and parked, or lifted for the source hub to hand back to a lane (it hints a lifted
/// park for requeueing only for an object of interest or wanted, which it stays meanwhile).
bool park_holds(const DownloadParts& parts, const std::string& cid);

/// Off the board, each download the park holds that it no longer holds for later.
void settle_parked(ActiveDownloadBoard& board, const DownloadParts& parts);

/// Whether a lane still holds the download for when its park lifts: listed as parked, neither
/// stopped by the user nor removed by a clean-up since, nor an HLS piece of a video whole here
/// (its pieces are cut from it).
bool parked_for_a_lane(const ActiveDownloadBoard& board, const DownloadParts& parts, const std::string& cid);

class SetAsideDownloads {
 public:
  /// The download goes on the board as waiting with `figures`, and this lane answers for it: one
  /// it set aside itself, or one the other lane handed it (listed again, as this lane may have
  /// taken its entry off meanwhile, settling an earlier hold of the same download).
  void set_aside(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures);
  /// The download is parked: listed as waiting for `awaits` (Source or Pause) with `figures`, the
  /// park answering for it from now on.
  void park(ActiveDownloadBoard& board, const std::string& cid, RunningDownload figures, Awaits awaits);
  /// After a failed attempt, which comes again by itself: listed as waiting for `awaits` while its
  /// retry waits (`retrying`: its turn, or a holder when none could be reached), else as parked
  /// when the failure parked it; `figures` is asked only then, as it reads the disk and the store.
  void after_failure(ActiveDownloadBoard& board, const NotFoundPark& park, bool retrying, const std::string& cid,
                     const std::function<RunningDownload()>& figures, Awaits awaits);
  /// What this lane set aside waits for `awaits` now, with the figures it is listed with.
  void awaiting(ActiveDownloadBoard& board, const std::string& cid, Awaits awaits);
  /// Its retry came due and it is queued again: one none of whose holders could be reached looks
  /// for one meanwhile (Search); the others wait for their turn as before.
  void retry_due(ActiveDownloadBoard& board, const std::string& cid);
  /// A download the park holds comes to this lane again (a lifted park requeued, a request for
  /// it): this lane answers for it, waiting for its turn. False when the park holds no entry of it.
  bool adopt(ActiveDownloadBoard& board, const std::string& cid);
  /// The lane runs it (again): its running entry goes on the board at once, in place of a waiting
  /// one, as the lane may publish its downloads only once a long wait for chunks ends.
  void resume(ActiveDownloadBoard& board, const std::string& cid, RunningDownload running);
  /// Off the board, each download the lane no longer holds for later (`held` false).
  void settle(ActiveDownloadBoard& board, const std::function<bool(const std::string&)>& held);
  bool contains(std::string_view cid) const { return cids_.contains(cid); }

 private:
  /// This lane no longer answers for the download's entry.
  void let_go(std::string_view cid);

  std::set<std::string, std::less<>> cids_;
};

}  // namespace corvetail::app::downloads
