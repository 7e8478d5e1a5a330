/*
 * Reads host and port out of an agent text, builds an HTTP base address, and probes it to decide
 * whether it joins the saved list and the live set. `discover_nerve_api` awaits the probe and then
 * sets the address in the peer's entry, if a list was given. An address already in the file ends
 * the probe early, without a request, a change to the live set or an interface event.
 */
#include "app/swarm_task/discovery/nerve_api_discovery.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/runtime/http_get.hpp"

namespace corvetail::app::swarm_task {
namespace {

constexpr std::string_view kHostPiece = "hostname=";
constexpr std::string_view kPortPiece = "api_port=";

// The whole text must be a decimal number that fits 16 bits: "8080" gives 8080, while "70000"
// overflows, "80a" stops short of the end, and both give none.
std::optional<std::uint16_t> port_number(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

bool names_peer(const Result<HttpAnswer>& answer, const p2p::PeerId& peer) {
  return answer && answer->status / 100 == 2 && answer->body.find(peer.to_base58()) != std::string::npos;
}

}  // namespace

NerveAgentFields parse_nerve_agent(std::string_view agent_version) {
  NerveAgentFields fields;
  std::size_t start = 0;
  // With `<=`, a text ending in "|" still yields a last, empty piece, which the length test drops.
  // `start` can reach the size but not pass it, so `substr` stays in range.
  while (start <= agent_version.size()) {
    const auto bar = agent_version.find('|', start);
    const auto piece = agent_version.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    // Both prefixes are exactly 9 bytes, so a bare "hostname=" passes and gives an empty host, and
    // a bare "api_port=" resets an earlier port to none.
    if (piece.size() >= 9) {
      if (piece.starts_with(kHostPiece)) fields.host = std::string(piece.substr(kHostPiece.size()));
      if (piece.starts_with(kPortPiece)) fields.api_port = port_number(piece.substr(kPortPiece.size()));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return fields;
}

std::string nerve_api_url(std::string_view ip, std::uint16_t port) {
  const bool v6 = ip.find(':') != std::string_view::npos;
  return "http://" + (v6 ? "[" + std::string(ip) + "]" : std::string(ip)) + ":" + std::to_string(port);
}

namespace {

// Steps of the probe that end with the API recorded as alive, or not; an address already in the
// node list is not probed again.
p2p::Task<void> probe_nerve_api(NerveApiProbe& probe, const std::string& api_url) {
  const auto file = probe.data_folder / kNerveNodesFile;
  auto lines = read_list_file(file);
  if (std::find(lines.begin(), lines.end(), api_url) != lines.end()) co_return;
  probe.http.timeout = std::chrono::seconds(5);
  auto asking = http_get(api_url + "/health", probe.http);
  auto answer = co_await std::move(asking);
  if (!names_peer(answer, probe.peer)) {
    spdlog::warn("[IDENTIFY] Nerve API not reachable: {}", api_url);
    co_return;
  }
  spdlog::info("[IDENTIFY] Nerve API alive, adding to nerve_nodes.txt + alive_nerve_urls: {}", api_url);
  // The list is searched again inside the update, because another probe may have added the address
  // while this one awaited its answer.
  update_node_list(file, [&](std::vector<std::string>& current) {
    if (std::find(current.begin(), current.end(), api_url) != current.end()) return false;
    current.push_back(api_url);
    return true;
  });
  {
    // The lock covers just the insert and is released before the event is emitted.
    std::lock_guard lock(probe.alive_nerves->mutex);
    probe.alive_nerves->urls.insert(api_url);
  }
  probe.events->emit("nerve-discovered", "1");
}

}  // namespace

// The probe is taken by value so that the coroutine owns it: `probe_nerve_api` holds references to
// it and to `api_url` across its suspension.
p2p::Task<void> discover_nerve_api(NerveApiProbe probe) {
  const auto api_url = nerve_api_url(probe.ip, probe.port);
  spdlog::info("[IDENTIFY] Checking nerve {} HTTP API at {}...", probe.peer.to_base58(), api_url);
  auto probing = probe_nerve_api(probe, api_url);
  co_await std::move(probing);
  // The address is the peer's own connected IP and the port it named, so its entry shows it
  // whatever the probe found.
  if (probe.nerve_list) probe.nerve_list->set_api_url(probe.peer, api_url);
}

}  // namespace corvetail::app::swarm_task
