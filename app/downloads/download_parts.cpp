/*
 * Builds the node's shared download records, wires them to each other and connects them to the
 * runtime once there is one. make_download_parts creates the records first and then the lanes that
 * use them. Searches the source hub starts go through DeferredSpawner, which queues them until
 * start_source_hub attaches the io context. spawn_source_watch sends its tasks the same way, so it
 * too may be called before the attachment.
 */
#include "app/downloads/download_parts.hpp"

#include "app/downloads/node_lanes.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::downloads {

void DeferredSpawner::spawn(p2p::BoxFuture<void> task) {
  std::unique_lock lock(mutex_);
  if (!runtime_) {
    waiting_.push_back(std::move(task));
    return;
  }
  // The runtime is copied under the lock and called after its release, so a task that spawns
  // another from within that call does not meet a held mutex.
  auto runtime = runtime_;
  lock.unlock();
  runtime(std::move(task));
}

void DeferredSpawner::attach(TaskSpawner runtime) {
  std::vector<p2p::BoxFuture<void>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (runtime_) return;
    runtime_ = runtime;
    // Emptied by swap under the lock and run outside it, for the same reason as in `spawn`.
    waiting.swap(waiting_);
  }
  for (auto& task : waiting) runtime(std::move(task));
}

// Members are initialised in the order of their declaration, not of this list: `availability`
// exists before `park` takes it, and `ledger` before the range buffer's callback copies it. The
// callback holds its own shared pointer to the ledger instead of `this`. Moving either declaration
// in the header would hand over a null pointer.
DownloadParts::DownloadParts(SwarmCommandSender commands, std::shared_ptr<p2p::TimerSource> timers,
                             std::shared_ptr<MediaHolderCache> holders)
    : park(std::make_shared<NotFoundPark>(timers, core::dial_notifier(), availability)),
      abandoned(std::make_shared<AbandonedMedia>(timers)),
      confirmed_sources(std::make_shared<ConfirmedSources>(timers)),
      doubts(std::make_shared<ObjectDoubts>(timers)),
      head_starts(std::make_shared<HeadStartRegistry>(timers)),
      ledger(std::make_shared<ChunkLedger>(timers->now())),
      range_buffer(std::make_shared<RangeBuffer>(
          timers, [ledger = ledger, timers](std::string_view cid, std::uint8_t outcome) {
            (void)ledger->ledger_close_cid(cid, static_cast<LateDropReason>(outcome), timers->now());
          })) {
  // Made in the body because it needs `returns`, which is declared after it and is ready only once
  // all the initialisers have run.
  source_hub = SourceHub::create(SourceHubParts{
      timers,
      [commands = std::move(commands)](const std::string& cid) mutable { return request_dht_providers(commands, cid); },
      std::move(holders), park, [spawner = spawner](p2p::BoxFuture<void> task) { spawner->spawn(std::move(task)); },
      returns});
}

void asked_by_user(const DownloadParts& parts, std::string_view cid) {
  parts.abandoned->clear_abandoned(cid);
  parts.park->clear_transient_park(cid);
  (void)parts.lanes.kept_from_background->release(cid);
  parts.source_hub->enqueue(cid);
}

DownloadsMade make_download_parts(DownloadInputs inputs) {
  auto parts = std::make_shared<DownloadParts>(inputs.commands, inputs.timers, std::move(inputs.holders));
  // Evaluated at each call, so the lanes follow the account that is running then; with none
  // running the path is empty.
  auto account_folder = [account = std::move(inputs.account)] {
    const auto running = account->running();
    return running ? running->account_folder : std::filesystem::path();
  };
  auto lanes = std::make_shared<NodeLanes>(
      parts->lanes, std::move(account_folder), inputs.timers,
      NodeLaneLinks{std::move(inputs.lethe_registry), parts->ledger, std::move(inputs.commands)});
  return {std::move(parts), std::move(lanes)};
}

void spawn_source_watch(const DownloadParts& parts, std::string cid, std::string text, bool background,
                        p2p::Sender<ProviderReport> lane) {
  parts.spawner->spawn(
      p2p::boxed(source_watch_task(parts.source_hub, std::move(cid), std::move(text), background, std::move(lane))));
}

void start_source_hub(asio::io_context& io, DownloadParts& parts) {
  // The lambda keeps a reference to `io`, which must therefore outlive every later spawn through
  // these parts.
  parts.spawner->attach([&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); });
  p2p::spawn(io, p2p::boxed(run_source_hub_ticker(parts.source_hub)));
}

}  // namespace corvetail::app::downloads
