/*
 * Offers a publication to the outlet plugged in at that moment; the topic is copied, not moved,
 * because the warning still names it.
 */
#include "app/state/state_publish.hpp"

#include <spdlog/spdlog.h>

#include "app/state/state.hpp"

namespace corvetail::app {

void publish(const AppState& state, std::string topic, Bytes data) {
  auto outlet = state.gossip_outlet->get();
  if (outlet && outlet->offer(topic, std::move(data))) return;
  spdlog::warn("[NET] Publish dropped (channel full): {}", topic);
}

}  // namespace corvetail::app
