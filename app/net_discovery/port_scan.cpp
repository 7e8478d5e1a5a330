/*
 * Looks for the API port in two passes, first over the well-known ports and then over the open
 * ports of the high range, and stops at the first port whose health answer matches. Both passes
 * draw on one ticket, so what the first is granted reduces what is left for the second. The
 * WebSocket search runs only after a match and stays within ports the ticket granted. The
 * exchanges run one after another, so their waiting times add up.
 */
#include "app/net_discovery/port_scan.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <numeric>

#include "app/runtime/blocking_pool.hpp"
#include "app/net_discovery/port_list_text.hpp"

namespace corvetail::app::net_discovery {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kDirectApiPorts[] = {8080, 4002, 80, 443};
// The same four ports as above in another order of preference, so that the WebSocket search needs
// no grant of its own.
constexpr std::uint16_t kDirectWebSocketPorts[] = {4002, 8080, 443, 80};
constexpr std::uint16_t kRangeFirst = 30000;
constexpr std::uint16_t kRangeLast = 32767;
constexpr auto kConnectLimit = 1500ms;
constexpr auto kExchangeLimit = 3000ms;
// RFC 6455's sample nonce: the key plays no part, the answer's status does.
constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string address_text(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool probe_api_health(const HostAddress& host, const std::string& host_text, std::uint16_t port,
                      const std::string& expected, const StopSignal& stop) {
  const auto request =
      "GET /health HTTP/1.1\r\nHost: " + address_text(host_text, port) + "\r\nConnection: close\r\n\r\n";
  const auto answer = one_exchange(host, port, request, 2048, kExchangeLimit, kExchangeLimit, stop);
  return answer && answer->find("200 OK") != std::string::npos && answer->find(expected) != std::string::npos;
}

// The order of the ports is the order of preference, since the first one accepted ends the search.
// The caller passes the API port as skip, so it is never reported as the WebSocket port too.
std::optional<std::uint16_t> find_websocket_port(const HostAddress& host, const std::string& host_text,
                                                 std::span<const std::uint16_t> ports, std::uint16_t skip,
                                                 const StopSignal& stop) {
  for (const auto port : ports) {
    if (port == skip) continue;
    const auto request = "GET / HTTP/1.1\r\nHost: " + address_text(host_text, port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kSampleKey +
                         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const auto answer = one_exchange(host, port, request, 512, kExchangeLimit, kExchangeLimit, stop);
    if (answer && answer->find("101") != std::string::npos) return port;
  }
  return std::nullopt;
}

std::optional<PortScanResult> scan_port_range_blocking(const std::string& host, const std::string& expected,
                                                       ProbeGate::Ticket& ticket) {
  const auto start = std::chrono::steady_clock::now();
  const auto address = resolve_host(host, true);
  if (!address) return std::nullopt;
  const auto& stop = ticket.stop_signal();
  const auto direct = ticket.grant(*address, kDirectApiPorts);
  // Nothing was granted: the gate refuses the address or the budget is spent, and the high range
  // is not tried either.
  if (direct.empty()) return std::nullopt;
  spdlog::info("[SCAN] Scanning ports {} on {}...", port_list_text(direct), host);
  for (const auto port : direct) {
    if (!probe_api_health(*address, host, port, expected, stop)) continue;
    spdlog::info("[SCAN] API port direct match: {} ({:.1f}s)", port, seconds_since(start));
    std::vector<std::uint16_t> sockets;
    // Only granted ports may be contacted, so the preference list is filtered by the grant. With
    // all four granted and the API on 8080, the search asks 4002 first, passes over 8080, then
    // asks 443 and 80.
    for (const auto candidate : kDirectWebSocketPorts) {
      if (std::find(direct.begin(), direct.end(), candidate) != direct.end()) sockets.push_back(candidate);
    }
    return PortScanResult{port, find_websocket_port(*address, host, sockets, port, stop)};
  }
  // Of the range, what the budget leaves beside the well-known ports: its first few.
  std::vector<std::uint16_t> range(kRangeLast - kRangeFirst + 1);
  std::iota(range.begin(), range.end(), kRangeFirst);
  // With no earlier tries counted, the four well-known ports use half of the 8 allowed for one
  // address and one author, so this grant returns 30000 to 30003 out of the 2768 wanted.
  const auto open = open_ports(*address, ticket.grant(*address, range), kConnectLimit, stop);
  // After a stop the list of open ports may be incomplete, so it is neither logged nor asked.
  if (stop.raised()) return std::nullopt;
  spdlog::info("[SCAN] Found {} open ports in {:.1f}s: {}", open.size(), seconds_since(start), port_list_text(open));
  for (const auto port : open) {
    if (!probe_api_health(*address, host, port, expected, stop)) continue;
    spdlog::info("[SCAN] API port found: {}", port);
    // No match for the WebSocket port still gives a result: ws_port is then empty and the API port
    // stands.
    return PortScanResult{port, find_websocket_port(*address, host, open, port, stop)};
  }
  return std::nullopt;
}

p2p::BoxFuture<std::optional<PortScanResult>> scan_port_range(ProbeGate::Ticket ticket, std::string host,
                                                              std::string expected) {
  // std::function needs a copyable job: the ticket travels behind a shared pointer.
  auto held = std::make_shared<ProbeGate::Ticket>(std::move(ticket));
  // The job keeps the ticket and both strings alive for as long as the scan uses them by
  // reference.
  return on_blocking_pool<std::optional<PortScanResult>>(
      [held, host = std::move(host), expected = std::move(expected)] {
        return scan_port_range_blocking(host, expected, *held);
      },
      std::nullopt);
}

}  // namespace corvetail::app::net_discovery
