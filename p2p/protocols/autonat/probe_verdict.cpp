#include "p2p/protocols/autonat/probe_verdict.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p::autonat {

ProbeVerdict::ProbeVerdict(const Config& config, Instant created)
    : config_(config), next_probe_(created + config.boot_delay) {}

void ProbeVerdict::probe_started(Instant now) {
  last_probe_ = now;
  next_probe_ = now + config_.retry_interval;
}

void ProbeVerdict::probe_failed(Instant now) { next_probe_ = now; }

std::optional<NatStatus> ProbeVerdict::report(const NatStatus& reported) {
  schedule_next_probe(config_.retry_interval);
  if (reported.kind == NatStatus::Kind::Unknown) return std::nullopt;
  if (reported.kind == status_.kind) {
    if (reported != status_) {
      // Still public, seen at another address: the evidence is as strong as before.
      status_ = reported;
      return std::nullopt;
    }
    if (confidence_ < config_.confidence_max) ++confidence_;
    if (confidence_ >= config_.confidence_max) schedule_next_probe(config_.refresh_interval);
    return std::nullopt;
  }
  if (confidence_ > 0) {
    --confidence_;
    return std::nullopt;
  }
  spdlog::debug("[autonat] Flipped assumed NAT status old_status={} new_status={}", status_.debug(), reported.debug());
  NatStatus old = std::exchange(status_, reported);
  return old;
}

void ProbeVerdict::inbound_connection() {
  if (confidence_ != config_.confidence_max) return;
  schedule_next_probe(status_.is_public() ? config_.refresh_interval * 2 : config_.refresh_interval / 5);
}

void ProbeVerdict::new_address() {
  if (status_.is_public()) return;
  if (confidence_ > 0) --confidence_;
  schedule_next_probe(config_.retry_interval);
}

void ProbeVerdict::address_expired(const Multiaddr& address) {
  if (!status_.is_public() || status_.address != address) return;
  confidence_ = 0;
  status_ = NatStatus::unknown();
  schedule_next_probe(Duration::zero());
}

void ProbeVerdict::schedule_next_probe(Duration delay) {
  if (last_probe_) next_probe_ = *last_probe_ + delay;
}

}  // namespace corvetail::p2p::autonat
