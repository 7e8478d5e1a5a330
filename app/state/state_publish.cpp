#include "app/state/state_publish.hpp"

#include <spdlog/spdlog.h>

#include "app/state/state.hpp"

namespace corvetail::app {

void GossipOutletCell::set(std::shared_ptr<GossipOutlet> outlet) {
  std::lock_guard lock(mutex_);
  outlet_ = std::move(outlet);
}

std::shared_ptr<GossipOutlet> GossipOutletCell::get() const {
  std::lock_guard lock(mutex_);
  return outlet_;
}

void publish(const AppState& state, std::string topic, Bytes data) {
  auto outlet = state.gossip_outlet->get();
  if (outlet && outlet->offer(topic, std::move(data))) return;
  spdlog::warn("[NET] Publish dropped (channel full): {}", topic);
}

}  // namespace corvetail::app
