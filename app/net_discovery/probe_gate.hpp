#pragma once
// What announcements may make the node try from outside: the port scan for a Nerve's API and
// the probe of an announced node. Anyone may publish an announcement, under as many keys as
// they like, naming any host and any ports: a probe must never become a port scanner. One gate
// for the process bounds them all:
// - a host name is probed at most once every 10 minutes, and at most 8 probes run at once;
// - a probe reaches only a public unicast IPv4 address outside the machine's own subnets: an
//   announcement comes from the public network, and the LAN or the machine's neighbours are
//   none of its business;
// - within an hour at most 8 ports of one address are tried, 8 (address, port) pairs for all
//   the announcements of one author together, and 64 pairs in all; a pair tried within the
//   hour costs nothing to try again (a probe asks an open port more than once);
// - at the program's stop every probe ends where it stands: their blocking waits watch the
//   gate's stop signal.
// An announcement that asks for more starts nothing, or tries the ports it was granted.
// One mutex, held for one admission or one grant.
//
//   auto ticket = gate->admit(author, host, timers->now());
//   if (!ticket) co_return;                               // refused: nothing was tried
//   ...on the blocking pool, once the host is resolved:
//   auto ports = ticket->grant(address, wanted);           // those of `wanted` it may try
//   auto open = open_ports(address, ports, limit, ticket->stop_signal());
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/stop_signal.hpp"
#include "app/net_discovery/tcp_exchange.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::net_discovery {

inline constexpr std::size_t kProbesAtOnce = 8;
inline constexpr p2p::Duration kHostProbePause = std::chrono::minutes(10);
inline constexpr p2p::Duration kProbeBudgetWindow = std::chrono::hours(1);
inline constexpr std::size_t kProbedPortsPerAddress = 8;
inline constexpr std::size_t kProbedPairsPerAuthor = 8;
inline constexpr std::size_t kProbedPairsInAll = 64;

/// Which IPv4 addresses (host order) a probe may reach at all.
using ProbeTargetRule = std::function<bool(std::uint32_t)>;

/// Public unicast, outside every subnet of the machine's own interfaces.
bool public_probe_target(std::uint32_t address);

class ProbeGate : public std::enable_shared_from_this<ProbeGate> {
 public:
  /// One admitted probe: holds its place among the running ones until destroyed.
  class Ticket {
   public:
    Ticket(std::shared_ptr<ProbeGate> gate, std::string author, p2p::Instant admitted_at);
    Ticket(Ticket&&) = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    /// The ports of `wanted`, in order, this probe may try at `target` (charged at the moment
    /// of admission); none for an address the gate's rule refuses.
    std::vector<std::uint16_t> grant(const HostAddress& target, std::span<const std::uint16_t> wanted);
    const StopSignal& stop_signal() const { return gate_->stop_; }

   private:
    std::shared_ptr<ProbeGate> gate_;
    std::string author_;
    p2p::Instant admitted_at_;
  };

  explicit ProbeGate(ProbeTargetRule targets = public_probe_target) : targets_(std::move(targets)) {}

  /// A ticket when the program still runs, the host was not probed in the last 10 minutes,
  /// fewer than 8 probes run and the author has pairs left this hour.
  std::optional<Ticket> admit(const std::string& author, const std::string& host, p2p::Instant now);

  /// The program stops: running probes end at once, and none is admitted any more.
  void stop();

 private:
  using Pair = std::pair<std::uint32_t, std::uint16_t>;
  struct Tried {
    p2p::Instant at;
    std::string author;
  };

  void release();
  void forget_before(p2p::Instant now);
  std::size_t tried_by(const std::string& author) const;
  std::size_t tried_at(std::uint32_t address) const;

  ProbeTargetRule targets_;
  StopSignal stop_;
  std::mutex mutex_;
  bool stopped_ = false;
  std::size_t running_ = 0;
  std::map<std::string, p2p::Instant> last_probe_;  // host name -> admission
  std::map<Pair, Tried> tried_;                     // pairs tried within the hour
};

/// The process's gate.
std::shared_ptr<ProbeGate> probe_gate();

}  // namespace corvetail::app::net_discovery
