/*
 * Saves the envelope in the Nerve outbox and then starts its first push under the same message id.
 */
#include "app/outbound/nerve_push.hpp"

#include <spdlog/spdlog.h>

#include "core/store/nerve_outbox.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {

void queue_nerve_push(const AppState& state, const std::string& msg_id, const std::string& group_id,
                      const Bytes& envelope) {
  auto store = state.store_cell->get();
  // Without an open store neither step runs.
  if (!store) return;
  // A failed write does not return early: the push below is still attempted.
  if (auto queued = core::enqueue_nerve_outbox(*store, msg_id, group_id, envelope, core::store_now_seconds());
      !queued) {
    spdlog::warn("[NERVE-OUTBOX] {} no se pudo guardar: {}", msg_id, queued.error().message);
  }
  (void)state.nerve_outlet->attempt(msg_id, group_id, envelope);
}

}  // namespace corvetail::app
