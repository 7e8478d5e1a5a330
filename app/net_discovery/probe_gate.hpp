#pragma once
// What announcements may start of the slow outside probes (port scans of a host, the probe of
// an announced node). Anyone may announce anything, so: a host is probed at most once every 10
// minutes, and at most 8 probes run at once; an announcement that asks for more starts nothing
// (the node's own later announcements bring it back). One gate for the process, behind one
// mutex held for one admission.
//
//   auto ticket = gate.admit(host, timers->now());
//   if (!ticket) co_return;                 // refused; the ticket frees its place when it goes
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/core/timer.hpp"

namespace corvetail::app::net_discovery {

inline constexpr std::size_t kProbesAtOnce = 8;
inline constexpr p2p::Duration kHostProbePause = std::chrono::minutes(10);

class ProbeGate : public std::enable_shared_from_this<ProbeGate> {
 public:
  /// Holds one place among the running probes until destroyed.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<ProbeGate> gate) : gate_(std::move(gate)) {}
    Ticket(Ticket&&) = default;
    Ticket& operator=(Ticket&&) = default;
    ~Ticket();

   private:
    std::shared_ptr<ProbeGate> gate_;
  };

  /// A ticket when the host was not probed in the last 10 minutes and fewer than 8 run.
  std::optional<Ticket> admit(const std::string& host, p2p::Instant now);

 private:
  void release();

  std::mutex mutex_;
  std::size_t running_ = 0;
  std::map<std::string, p2p::Instant> last_probe_;
};

/// The process's gate.
std::shared_ptr<ProbeGate> probe_gate();

}  // namespace corvetail::app::net_discovery
