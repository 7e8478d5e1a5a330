/*
 * Narrows a list of ports step by step: the announced range is cut to what the ticket grants, then
 * to the open ports, then to those that answer the multistream header. The health check sets the
 * order of the candidates and allows a fallback when the multistream test yields no address. Ports
 * must be granted before anything connects to them, and the scan and the exchanges watch the
 * ticket's stop signal. The asynchronous entry point runs the same blocking function as a pool
 * job.
 */
#include "app/net_discovery/node_probe.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/net_discovery/address_trust.hpp"
#include "app/net_discovery/port_list_text.hpp"
#include "app/net_discovery/tcp_exchange.hpp"
#include "app/runtime/blocking_pool.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;

constexpr auto kProbeConnectLimit = 1500ms;
constexpr auto kProbeExchangeLimit = 3000ms;
constexpr auto kReadLimit = 2000ms;
// The first byte is the length of the text after it, line feed included: 0x13 is 19, for 12 + 6 +
// 1 characters. A changed protocol text needs a new length byte.
constexpr std::string_view kMultistreamHeader = "\x13/multistream/1.0.0\n";

// After the sign at most five digits are taken, so the value stays at or below 99999 and cannot
// overflow before the check against 65535. "+30000" and "00080" pass, as 30000 and 80; "++1",
// "000080" and "70000" do not.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string health_request(const std::string& ip, std::uint16_t port) {
  return "GET /health HTTP/1.1\r\nHost: " + ip + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

bool answer_holds(const std::optional<std::string>& answer, std::string_view a, std::string_view b = {}) {
  return answer && answer->find(a) != std::string::npos && answer->find(b) != std::string::npos;
}

// The peer id may stand anywhere in the answer, and the HTTP status is not looked at.
bool probe_own_health(const HostAddress& host, const std::string& ip, std::uint16_t port, const std::string& peer,
                      const StopSignal& stop) {
  return answer_holds(one_exchange(host, port, health_request(ip, port), 1024, kProbeExchangeLimit, kReadLimit, stop),
                      "HTTP/", peer);
}

// False also when no answer came, so a silent port counts as one that does not speak HTTP; the
// fallback below builds on that.
bool probe_speaks_http(const HostAddress& host, const std::string& ip, std::uint16_t port, const StopSignal& stop) {
  return answer_holds(one_exchange(host, port, health_request(ip, port), 512, kProbeExchangeLimit, kReadLimit, stop),
                      "HTTP/");
}

bool probe_multistream(const HostAddress& host, std::uint16_t port, const StopSignal& stop) {
  return answer_holds(one_exchange(host, port, kMultistreamHeader, 64, kProbeExchangeLimit, kReadLimit, stop),
                      "multistream");
}

/// The ports of `candidates` that pass `test`, in order.
template <class Test>
std::vector<std::uint16_t> passing(const std::vector<std::uint16_t>& candidates, Test test) {
  std::vector<std::uint16_t> out;
  for (const auto port : candidates) {
    if (test(port)) out.push_back(port);
  }
  return out;
}

}  // namespace

// The order of the two ends is not checked: "7-3" gives {7, 3}, and the caller has to cope with
// it. A missing end, as in "-5", fails in port_number.
std::optional<std::pair<std::uint16_t, std::uint16_t>> parse_port_range(const std::string& text) {
  const auto dash = text.find('-');
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return std::nullopt;
  const auto first = port_number(std::string_view(text).substr(0, dash));
  const auto last = port_number(std::string_view(text).substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return std::pair{*first, *last};
}

// With 30000, 30003, 30004 and 30005 open and health on 30004, the others lie 4, 1 and 1 away,
// which gives 30003, 30005, 30000. The sort must be stable for 30003 to stay ahead of 30005.
std::vector<std::uint16_t> candidate_order(std::vector<std::uint16_t> open, std::optional<std::uint16_t> health) {
  if (!health) return open;
  std::erase(open, *health);
  const auto distance = [&](std::uint16_t port) { return port > *health ? port - *health : *health - port; };
  std::stable_sort(open.begin(), open.end(), [&](auto a, auto b) { return distance(a) < distance(b); });
  return open;
}

std::vector<p2p::Multiaddr> probe_announced_node_blocking(const std::string& host, const std::string& port_range,
                                                          const std::string& peer_id, ProbeGate::Ticket& ticket) {
  const auto range = parse_port_range(port_range);
  if (!range) return {};
  // A range wider than the nodes' own would let an announcement aim the node at anything.
  if (range->first <= range->second && range->second - range->first + 1u > kMaxProbedPorts) {
    spdlog::debug("[NOSTR] Probe of {} refused: the range {} is wider than {} ports", host, port_range, kMaxProbedPorts);
    return {};
  }
  const auto address = resolve_host(host, true);
  if (!address) return {};
  const auto ip = ipv4_text(*address);
  std::vector<std::uint16_t> wanted;
  // The counter is wider than a port: with 16 bits, a range ending at 65535 would wrap to 0 and
  // never end. A reversed range adds nothing.
  for (std::uint32_t port = range->first; port <= range->second; ++port) {
    wanted.push_back(static_cast<std::uint16_t>(port));
  }
  const auto ports = ticket.grant(*address, wanted);
  if (ports.empty() && !wanted.empty()) return {};
  const auto& stop = ticket.stop_signal();
  spdlog::info("[NOSTR] Probe: {} resolved to {}, scanning ports {}", host, ip, port_list_text(ports));
  const auto start = std::chrono::steady_clock::now();
  const auto open = open_ports(*address, ports, kProbeConnectLimit, stop);
  spdlog::info("[NOSTR] Probe: found {} open ports in {:.1f}s on {}: {}", open.size(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), host,
               port_list_text(open));
  if (open.empty()) return {};
  std::optional<std::uint16_t> health;
  for (const auto port : open) {
    if (!probe_own_health(*address, ip, port, peer_id, stop)) continue;
    spdlog::info("[NOSTR] Probe: port {} is OUR health endpoint (peer_id matches)", port);
    health = port;
    break;
  }
  const auto candidates = candidate_order(open, health);
  const auto multistream = passing(candidates, [&](std::uint16_t port) {
    if (!probe_multistream(*address, port, stop)) return false;
    spdlog::info("[NOSTR] Probe: port {} speaks multistream (libp2p candidate)", port);
    return true;
  });
  if (!multistream.empty()) {
    spdlog::info("[NOSTR] Probe: {} multistream candidate(s) on {}: {}", multistream.size(), host,
                 port_list_text(multistream));
    // A peer text that does not parse leaves this list empty although ports answered; control then
    // goes on to the fallback.
    if (auto addresses = tcp_dial_addresses(ip, peer_id, multistream); !addresses.empty()) return addresses;
  }
  // A stopped probe dials nothing: its tests did not run.
  if (health && !stop.raised()) {
    // A guess by elimination: the port is open, is not the health port and does not speak HTTP. It
    // is made only for a host whose health answer named the peer.
    const auto fallback = passing(candidates, [&](std::uint16_t port) {
      // The signal is read after the exchange, because one cut short may bring no answer and would
      // pass for a port without HTTP.
      return !probe_speaks_http(*address, ip, port, stop) && !stop.raised();
    });
    if (!fallback.empty()) {
      spdlog::info("[NOSTR] Probe: fallback non-HTTP candidates: {}", port_list_text(fallback));
      if (auto addresses = tcp_dial_addresses(ip, peer_id, fallback); !addresses.empty()) return addresses;
    }
  }
  // A stop says nothing about the host, so it skips the warning below.
  if (stop.raised()) return {};
  spdlog::warn("[NOSTR] Probe: could not identify libp2p port on {} (health={}, multistream={})", host,
               health ? "Some(" + std::to_string(*health) + ")" : std::string("None"), port_list_text(multistream));
  return {};
}

p2p::BoxFuture<std::vector<p2p::Multiaddr>> probe_announced_node(ProbeGate::Ticket ticket, std::string host,
                                                                 std::string port_range, std::string peer_id) {
  // std::function needs a copyable job: the ticket travels behind a shared pointer.
  auto held = std::make_shared<ProbeGate::Ticket>(std::move(ticket));
  // The job owns its strings and, through held, the ticket. The references it passes on stay valid
  // while it runs, and the gate's place is freed once the last copy of the job is gone.
  return on_blocking_pool<std::vector<p2p::Multiaddr>>(
      [held, host = std::move(host), port_range = std::move(port_range), peer_id = std::move(peer_id)] {
        return probe_announced_node_blocking(host, port_range, peer_id, *held);
      },
      {});
}

}  // namespace corvetail::app::net_discovery
