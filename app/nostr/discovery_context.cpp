#include "app/nostr/discovery_context.hpp"

#include "app/net_discovery/node_probe.hpp"
#include "app/nostr/announcement_effects.hpp"
#include "app/runtime/http_get.hpp"

namespace corvetail::app::nostr {

OutsideChecks network_checks(std::shared_ptr<p2p::TimerSource> timers, HttpGetOptions http,
                             std::shared_ptr<core::RelayMemory> relay_memory) {
  OutsideChecks checks;
  http.timeout = std::chrono::seconds(5);
  checks.nerve_alive = [timers, http, relay_memory](std::string base_url) {
    auto asking = p2p::within(http_get(nerve_health_url(base_url), http), timers->sleep(std::chrono::seconds(5)));
    return p2p::map_future(std::move(asking), [timers, relay_memory, base_url](std::optional<Result<HttpAnswer>> answer) {
      const bool alive = answer && *answer && (*answer)->status / 100 == 2;
      if (alive && relay_memory) core::parse_node_entry(*relay_memory, base_url, (*answer)->body, timers->now());
      return alive;
    });
  };
  checks.scan_ports = [](net_discovery::ProbeGate::Ticket ticket, std::string host, std::string expected) {
    return net_discovery::scan_port_range(std::move(ticket), std::move(host), std::move(expected));
  };
  checks.probe_node = [](net_discovery::ProbeGate::Ticket ticket, std::string host, std::string range,
                         std::string peer) {
    return net_discovery::probe_announced_node(std::move(ticket), std::move(host), std::move(range), std::move(peer));
  };
  return checks;
}

}  // namespace corvetail::app::nostr
