#pragma once
// The completion task of one finished download: it waits for one of the lanes' completion slots,
// runs `finalize_download` on a blocking thread under a 120 s watch (past which the slot is
// given back while the completion goes on), then tells the rest of the system: the lane's
// callback ("media-ready") and the media server's waiting readers when the object is in place,
// the availability thread in any case; the content id leaves the lanes' sets, an object in
// place that no private chat holds is announced in the distributed hash table, and a download
// whose file failed its hash and goes on (its hash repair) is handed to the background lane.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/content_filter/media_content_filter.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "app/downloads/sources/search_gate.hpp"
#include "app/state/cid_set.hpp"
#include "app/state/state.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

inline constexpr auto kFinalizeWatch = std::chrono::seconds(120);

/// One permit per completion waiting on its blocking call; shared by both lanes.
using CompletionSlots = SearchGate;

/// What a lane hands to the completions it starts.
struct LaneContext {
  std::filesystem::path account_folder;
  AppState state;
  core::SqliteStorePtr store;
  std::shared_ptr<const swarm_task::MediaContentFilter> content_filter =
      std::make_shared<swarm_task::NoContentFilter>();
  /// The content ids the user has on screen; a completed one leaves it.
  std::shared_ptr<CidSet> foreground = std::make_shared<CidSet>();
  /// Told the content id of an object now in place (the lanes emit "media-ready").
  std::function<void(const std::string& cid)> on_complete;
  std::shared_ptr<CompletionSlots> slots;
  std::string log_tag;
};

/// The task of `job`; the content id is in the finalizing set already (`spawn_download_job`)
/// and leaves it only once the blocking call has really ended.
p2p::Task<void> run_download_completion(DownloadJob job, LaneContext lane);

}  // namespace corvetail::app::downloads
