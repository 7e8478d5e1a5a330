#pragma once
// ProbeVerdict: the probing client's assumed NAT status, how sure it is, and when it probes
// next. Answers move the status only through a confidence counter: an answer that agrees
// raises it (up to the maximum), one that disagrees lowers it, and only at confidence 0 does
// a disagreeing answer flip the status. `Unknown` is never reported into; it is left by the
// first definite answer and re-entered only when the public address expires.
//
// Timing is relative to the start of the latest probe: the next probe is due `retry_interval`
// after it, or `refresh_interval` once the confidence is at its maximum. Before any probe the
// first one is due `boot_delay` after construction, and nothing moves that.
#include <optional>

#include "p2p/protocols/autonat/autonat_config.hpp"
#include "p2p/protocols/autonat/nat_status.hpp"

namespace corvetail::p2p::autonat {

class ProbeVerdict {
 public:
  ProbeVerdict(const Config& config, Instant created);

  const NatStatus& status() const { return status_; }
  unsigned confidence() const { return confidence_; }
  /// When the next probe is due; at or before now means at once.
  Instant next_probe() const { return next_probe_; }

  /// A probe starts now; the next is due `retry_interval` later unless an answer moves it.
  void probe_started(Instant now);
  /// Applies an answer; the status before a flip, none when the status did not flip.
  std::optional<NatStatus> report(const NatStatus& reported);
  /// The server failed the exchange: probe again at once.
  void probe_failed(Instant now);
  /// A peer connected to this node: at full confidence that is no news for a public node
  /// (next probe 2 × refresh after the last) and a hint for a private one (refresh / 5).
  void inbound_connection();
  /// A new listen address or candidate: unless public, less sure, and probe sooner.
  void new_address();
  /// A listen or external address expired; when it was the public one, start over at once.
  void address_expired(const Multiaddr& address);

 private:
  void schedule_next_probe(Duration delay);

  Config config_;
  NatStatus status_;
  unsigned confidence_ = 0;
  std::optional<Instant> last_probe_;
  Instant next_probe_;
};

}  // namespace corvetail::p2p::autonat
