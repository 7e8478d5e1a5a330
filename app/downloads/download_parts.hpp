#pragma once
// The download scheduler's shared records, one set per node, held by the application state:
// the availability outlet, the not-found park, the source hub, the abandoned videos, the
// confirmed sources, what the node doubts about objects, the head-start registry, the chunk
// ledger, the range buffer, the holders' returns and the lanes' shared records. Every record
// reads `now` from the node's timer source.
//
// The source hub starts its searches as tasks of the runtime; until the runtime is attached
// (the "source_hub_task" slot) they wait in a queue, so a search asked for during start-up is
// not lost.
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/downloads/availability/availability_signal.hpp"
#include "app/downloads/lane_records.hpp"
#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/seeking/head_start.hpp"
#include "app/downloads/seeking/range_buffer.hpp"
#include "app/downloads/sources/abandoned_media.hpp"
#include "app/downloads/sources/confirmed_sources.hpp"
#include "app/downloads/sources/holder_returns.hpp"
#include "app/downloads/sources/not_found_park.hpp"
#include "app/downloads/sources/object_doubts.hpp"
#include "app/downloads/sources/source_hub.hpp"
#include "app/downloads/sources/source_search.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::downloads {

/// Holds spawned tasks until a runtime is attached, then hands every task to it.
class DeferredSpawner {
 public:
  void spawn(p2p::BoxFuture<void> task);
  /// The second and later calls change nothing.
  void attach(TaskSpawner runtime);

 private:
  std::mutex mutex_;
  TaskSpawner runtime_;
  std::vector<p2p::BoxFuture<void>> waiting_;
};

struct DownloadParts {
  DownloadParts(SwarmCommandSender commands, std::shared_ptr<p2p::TimerSource> timers,
                std::shared_ptr<MediaHolderCache> holders);

  std::shared_ptr<DeferredSpawner> spawner = std::make_shared<DeferredSpawner>();
  std::shared_ptr<AvailabilityOutlet> availability = std::make_shared<AvailabilityOutlet>();
  std::shared_ptr<NotFoundPark> park;
  std::shared_ptr<SourceHub> source_hub;
  std::shared_ptr<AbandonedMedia> abandoned;
  std::shared_ptr<ConfirmedSources> confirmed_sources;
  /// Marked peers, disputed sizes and hash repairs, per object.
  std::shared_ptr<ObjectDoubts> doubts;
  std::shared_ptr<HeadStartRegistry> head_starts;
  /// Every chunk request open towards other peers; its clock starts with the node.
  std::shared_ptr<ChunkLedger> ledger;
  /// Dropping an object's pieces closes it in the ledger.
  std::shared_ptr<RangeBuffer> range_buffer;
  /// Which connections of a holder are his returns, and his returns' lines.
  std::shared_ptr<HolderReturns> returns = std::make_shared<HolderReturns>();
  LaneRecords lanes;
};

/// The user asks for `cid` (to save it, to put it in the vault): nothing that kept it away holds
/// any more (its abandonment, its transient park, a stop of its download or a clean-up that
/// removed it), and the source hub looks for its holders.
void asked_by_user(const DownloadParts& parts, std::string_view cid);

/// The records and lanes of a new application state (its `DownloadPartsMaker`).
DownloadsMade make_download_parts(DownloadInputs inputs);

/// A lane's watch for the first providers of `cid` (see `source_watch_task`), as a task of its own.
void spawn_source_watch(const DownloadParts& parts, std::string cid, std::string text, bool background,
                        p2p::Sender<ProviderReport> lane);

/// The "source_hub_task" slot: attaches the runtime to the hub's searches and runs its ticker.
void start_source_hub(asio::io_context& io, DownloadParts& parts);

}  // namespace corvetail::app::downloads
