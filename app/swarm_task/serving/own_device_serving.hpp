#pragma once
// The inbound halves of "/crvt3/thumbs/1.0.0" and "/crvt3/recon/1.0.0" as the swarm task runs
// them: both serve the account's own devices. A thumbnail request from anyone else is answered
// at once with an empty batch; a reconciliation request from anyone else is answered with its
// refusal code. Admitted requests are prepared behind the same permit as history pages.
#include <memory>

#include "app/swarm_task/history/history_exchange.hpp"
#include "core/history/thumbs_batch_server.hpp"

namespace corvetail::app::swarm_task {

class OwnDeviceServing {
 public:
  /// `setup` is the history exchange's: the same serving state, facts and clock.
  explicit OwnDeviceServing(const HistoryExchangeSetup& setup) : setup_(setup) {}

  void handle_thumbs_event(core::ThumbsSyncEvent& event);
  void handle_recon_event(core::ReconEvent& event);

 private:
  const HistoryExchangeSetup& setup_;
  std::shared_ptr<core::ThumbBatchCounter> thumb_batches_ = std::make_shared<core::ThumbBatchCounter>();
};

}  // namespace corvetail::app::swarm_task
