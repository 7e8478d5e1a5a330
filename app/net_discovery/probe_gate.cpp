#include "app/net_discovery/probe_gate.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app::net_discovery {

ProbeGate::Ticket::~Ticket() {
  if (gate_) gate_->release();
}

std::optional<ProbeGate::Ticket> ProbeGate::admit(const std::string& host, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  // Hosts probed long ago no longer count; the table stays as small as the last 10 minutes.
  std::erase_if(last_probe_, [&](const auto& entry) { return now - entry.second >= kHostProbePause; });
  if (last_probe_.contains(host)) {
    spdlog::debug("[NOSTR] {} was probed less than 10 minutes ago: not again yet", host);
    return std::nullopt;
  }
  if (running_ >= kProbesAtOnce) {
    spdlog::debug("[NOSTR] {} probes already run: {} is not probed now", kProbesAtOnce, host);
    return std::nullopt;
  }
  last_probe_[host] = now;
  ++running_;
  return Ticket(shared_from_this());
}

void ProbeGate::release() {
  std::lock_guard lock(mutex_);
  if (running_ > 0) --running_;
}

std::shared_ptr<ProbeGate> probe_gate() {
  static const auto gate = std::make_shared<ProbeGate>();
  return gate;
}

}  // namespace corvetail::app::net_discovery
