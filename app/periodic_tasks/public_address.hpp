#pragma once
// The node's public IPv4 address as outside what-is-my-IP services see it. Asked once at
// network start, over HTTPS, one service after another; the first plain IPv4 answer wins and
// goes to the network loop, which derives public addresses from its listen addresses with it.
// A service's answer is only a hint: an external address the swarm confirms replaces it, and
// a hint never replaces a confirmed address.
//
//   spawn(io, boxed(public_ip_task(timers, public_ip_services(store), {}, address, state.swarm_tx)));
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/runtime/http_get.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/multiformats/multiaddr.hpp"

namespace corvetail::app {

/// Setting that replaces the services: their URLs, one a line, asked in that order.
inline constexpr const char* kPublicIpServicesKey = "nat:public_ip_services";
/// Each answers a GET with the caller's address as plain text.
inline const std::vector<std::string> kDefaultPublicIpServices = {"https://api.ipify.org", "https://ifconfig.me/ip",
                                                                  "https://icanhazip.com"};

/// The services of the setting, or the default ones when it is missing, unreadable or empty.
std::vector<std::string> public_ip_services(core::SqliteStore& store);

/// The address when `body`, trimmed of white space, is a dotted-decimal IPv4 address.
std::optional<std::string> parse_public_ipv4(std::string_view body);

class PublicAddress {
 public:
  /// Keeps a service's answer unless a confirmed address is known; true when kept.
  bool offer_hint(const std::string& ip);
  /// An address the swarm confirmed: it wins over every hint, earlier or later.
  void confirm(const std::string& ip);
  /// `confirm` with the host of an external address the swarm confirmed, when that host is a
  /// public IPv4 address; true when it was taken.
  bool confirm_external(const p2p::Multiaddr& address);
  /// Empty while nothing is known.
  std::string get() const;

 private:
  mutable std::mutex mutex_;
  std::string ip_;
  bool confirmed_ = false;
};

/// One pass over `services`: each asked with a fresh request and 5 s from its start to its
/// answer. The first IPv4 answer is logged, kept as a hint and sent to the loop as
/// SetPublicIp (waiting for room); when none answers, one warning.
p2p::Task<void> public_ip_task(std::shared_ptr<p2p::TimerSource> timers, std::vector<std::string> services,
                               HttpGetOptions options, std::shared_ptr<PublicAddress> address,
                               SwarmCommandSender commands);

}  // namespace corvetail::app
