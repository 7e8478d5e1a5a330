#include "app/periodic_tasks/interface_feeds.hpp"

#include <nlohmann/json.hpp>

#include "app/runtime/delay_ticker.hpp"

namespace corvetail::app {

p2p::Task<void> peers_changed_feed(std::shared_ptr<p2p::TimerSource> timers, PeersDirty dirty,
                                   std::function<std::size_t()> peer_count, EmitEvent emit) {
  DelayTicker ticker(timers, std::chrono::seconds(2));
  for (;;) {
    co_await ticker.tick();
    if (dirty->exchange(false)) emit("peers-changed", std::to_string(peer_count()));
  }
}

p2p::Task<void> attestations_batch_feed(std::shared_ptr<p2p::TimerSource> timers,
                                        std::shared_ptr<AttestationBatch> batch, EmitEvent emit) {
  DelayTicker ticker(timers, std::chrono::seconds(1));
  for (;;) {
    co_await ticker.tick();
    std::map<std::string, std::uint32_t> taken;
    {
      std::lock_guard lock(batch->mutex);
      taken.swap(batch->counts);
    }
    if (!taken.empty()) emit("attestations-batch", nlohmann::json(taken).dump());
  }
}

}  // namespace corvetail::app
