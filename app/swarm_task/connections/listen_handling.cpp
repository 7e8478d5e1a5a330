// Listen addresses: the interface hears of each, the status shows which IP stacks the node has,
// the first TCP and QUIC ports are kept for the port mapping (started once both are known), and
// a known public IP turns each new port into a public address. A closed relay-circuit listener
// is forgotten so that the next identify of its relay listens again.
#include <spdlog/spdlog.h>

#include <charconv>

#include "app/program/log_text.hpp"
#include "app/swarm_task/connections/peer_events.hpp"
#include "p2p/core/log_budget.hpp"

namespace corvetail::app::swarm_task {
namespace {

// Lines that other peers can trigger at will are held to a budget.
p2p::LogBudget inbound_failure_log{"[NET]", "failed inbound connection"};
p2p::LogBudget dialing_log{"[NET]", "dialing"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

void update_ip_stack(ConnectionStatus& status, std::string_view text) {
  const bool ipv4 = text.starts_with("/ip4/") && !contains(text, "/ip4/127.") && !contains(text, "/ip4/0.0.0.0");
  const bool ipv6 = text.starts_with("/ip6/") && !contains(text, "/ip6/::1/") && !contains(text, "/ip6/fe80:");
  if (!ipv4 && !ipv6) return;
  std::lock_guard lock(status.mutex);
  auto& stack = status.record.ip_stack;
  if (stack == kIpStackUnknown) {
    stack = ipv4 ? "IPv4" : "IPv6";
  } else if ((stack == "IPv4" && ipv6) || (stack == "IPv6" && ipv4)) {
    stack = "IPv4 + IPv6";
  }
}

/// The port after the first `marker` up to the next "/", when it is a 16-bit number.
std::optional<std::uint16_t> port_after(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + marker.size());
  rest = rest.substr(0, rest.find('/'));
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  if (error != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  return port;
}

void capture_ports(PeerState& state, std::string_view text) {
  if (contains(text, "/tcp/") && !contains(text, "/p2p-circuit")) {
    if (auto port = port_after(text, "/tcp/"); port && !state.upnp_tcp_port) {
      state.upnp_tcp_port = port;
      spdlog::info("[UPnP] Captured TCP port: {}", *port);
    }
  }
  if (contains(text, "/udp/") && contains(text, "/quic-v1")) {
    if (auto port = port_after(text, "/udp/"); port && !state.upnp_udp_port) {
      state.upnp_udp_port = port;
      spdlog::info("[UPnP] Captured UDP port: {}", *port);
    }
  }
  if (!state.upnp_tcp_port || !state.upnp_udp_port || state.upnp_started) return;
  state.upnp_started = true;
  if (state.start_port_mapping) state.start_port_mapping(*state.upnp_tcp_port, *state.upnp_udp_port);
  spdlog::info("[UPnP] Spawned port mapping task (TCP={}, UDP={})", *state.upnp_tcp_port, *state.upnp_udp_port);
}

}  // namespace

void handle_new_listen_addr(PeerEventScope scope, const p2p::swarm_event::NewListenAddr& event) {
  auto& state = scope.state;
  const auto text = event.address.to_string();
  spdlog::info("Listening on: {}", text);
  state.env.events->emit("new-listener", json_string(text));
  update_ip_stack(*state.connection_status, text);
  capture_ports(state, text);
  std::optional<std::string> ip;
  {
    std::lock_guard lock(*state.public_ip_mutex);
    ip = *state.public_ip;
  }
  if (ip && state.note_public_address) state.note_public_address(*ip, event.address);
}

void handle_listener_closed(PeerEventScope scope, const p2p::swarm_event::ListenerClosed& event) {
  for (auto& [relay, record] : scope.state.relay_listeners) {
    if (record.listener != event.listener_id) continue;
    record.listener.reset();
    const auto reason = event.reason ? std::string("Ok(())") : "Err(" + event.reason.error().debug() + ")";
    spdlog::info("[RELAY-WATCH] listener de circuito con {} cerrado ({}) — reserva perdida, el vigilante re-reserva",
                 peer_id_short(relay), reason);
    return;
  }
}

void handle_incoming_connection_error(const p2p::swarm_event::IncomingConnectionError& event) {
  if (inbound_failure_log.allow()) {
    spdlog::warn("CONNECTION FAILED [inbound]: from {} error: {}", event.send_back_addr.to_string(),
                 event.error.display());
  }
}

void handle_dialing(const p2p::swarm_event::Dialing& event) {
  if (dialing_log.allow()) {
    spdlog::info("Dialing peer: {}", event.peer_id ? "Some(" + event.peer_id->to_base58() + ")" : std::string("None"));
  }
}

}  // namespace corvetail::app::swarm_task
