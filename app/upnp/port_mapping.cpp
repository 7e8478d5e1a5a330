/*
 * Keeps router port mappings alive through a polled task that alternates between blocking gateway
 * work and waiting. Each blocking step sends one outcome back through a oneshot channel; the task
 * queues its addresses for the swarm, reports "ok", sleeps and starts the next step. The first
 * step also finds the gateway and the local address, which later steps reuse. A step that fails
 * sets its own status and ends the task, so there is no retry.
 */
#include "app/upnp/port_mapping.hpp"

#include <spdlog/spdlog.h>

#include <deque>

#include "app/runtime/runtime.hpp"
#include "app/upnp/upnp_gateway.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kDescriptionPeerChars = 8;

void set_upnp_status(swarm_task::ConnectionStatus& status, const std::string& state, const std::string& detail) {
  {
    // The inner block releases the mutex before the call below, which therefore runs without it
    // held.
    std::lock_guard lock(status.mutex);
    status.record.upnp_status = state;
    status.record.upnp_detail = detail;
  }
  swarm_task::set_connection_status(status, "UPnP", state, detail);
}

/// What one blocking step leaves for the task: whether to go on, the public addresses to hand
/// to the swarm and the detail of the "ok" status that follows them.
struct StepOutcome {
  // False by default, so an empty outcome is enough to end the task.
  bool go_on = false;
  std::vector<p2p::Multiaddr> addresses;
  std::string detail;
};

// At least one port must be present, because the last line reads the UDP port unchecked; the
// caller turns away the case with neither.
std::string cycle_detail(std::optional<std::uint16_t> tcp, std::optional<std::uint16_t> udp, const std::string& ip) {
  if (tcp && udp) return fmt::format("Puertos mapeados: TCP:{} + UDP:{} (IP: {})", *tcp, *udp, ip);
  if (tcp) return fmt::format("TCP:{} mapeado (UDP falló) (IP: {})", *tcp, ip);
  return fmt::format("UDP:{} mapeado (TCP falló) (IP: {})", *udp, ip);
}

/// The gateway exchanges, each run whole on the blocking pool.
class GatewayMapper {
 public:
  explicit GatewayMapper(const UpnpMappingSetup& setup)
      : tcp_port_(setup.tcp_port), udp_port_(setup.udp_port), own_peer_(setup.own_peer), status_(setup.status),
        answer_wait_(setup.answer_wait), stop_(setup.stop) {}

  /// Finds the gateway and the local address, then maps for the first time.
  StepOutcome start() {
    spdlog::info("[UPnP] Starting port mapping: TCP={} UDP={}", tcp_port_, udp_port_);
    set_upnp_status(*status_, "pending", "Buscando gateway...");
    auto found = UpnpGateway::search(answer_wait_, *stop_);
    // A search cut short by shutdown is no failure: the task ends and the status stays "pending".
    if (!found && stop_->raised()) {
      spdlog::info("[UPnP] Gateway search stopped: the program is closing");
      return {};
    }
    if (!found) {
      spdlog::warn("[UPnP] Gateway not found: {}", found.error());
      return fail("Gateway no encontrado");
    }
    gateway_.emplace(std::move(*found));
    spdlog::info("[UPnP] Found gateway: {}", gateway_->address().to_string());
    local_ip_ = detect_local_ipv4(gateway_->address());
    if (!local_ip_) {
      spdlog::warn("[UPnP] Could not detect local IP");
      return fail("No se pudo detectar IP local");
    }
    spdlog::info("[UPnP] Local IP: {}", *local_ip_);
    return cycle();
  }

  /// Maps both ports on the gateway already found and learns the external address.
  StepOutcome cycle() {
    // The gateway and the local address are read unchecked from here on. The first step fills both
    // before calling this, and renewals happen only after that step succeeded.
    const auto tcp = map("TCP", tcp_port_);
    const auto udp = map("UDP", udp_port_);
    // One mapped port is enough to go on; the detail text then names the one that failed.
    if (!tcp && !udp) {
      spdlog::warn("[UPnP] No ports could be mapped");
      return fail("No se pudieron mapear puertos");
    }
    auto ip = gateway_->external_ip();
    if (!ip) {
      spdlog::warn("[UPnP] Could not get external IP: {}", ip.error());
      return fail("No se pudo obtener IP externa");
    }
    spdlog::info("[UPnP] External IP: {}", *ip);
    StepOutcome outcome{true, {}, cycle_detail(tcp, udp, *ip)};
    // The text is built even for an unmapped port, with 0 in it, but the helper drops it on seeing
    // the empty port.
    add_address(outcome, tcp, fmt::format("/ip4/{}/tcp/{}", *ip, tcp.value_or(0)));
    add_address(outcome, udp, fmt::format("/ip4/{}/udp/{}/quic-v1", *ip, udp.value_or(0)));
    return outcome;
  }

 private:
  StepOutcome fail(const std::string& detail) {
    set_upnp_status(*status_, "fail", detail);
    return {};
  }

  static void add_address(StepOutcome& outcome, std::optional<std::uint16_t> mapped, const std::string& text) {
    if (!mapped) return;
    // An IPv6 external address written after "/ip4/" does not parse and is left out.
    if (auto address = p2p::Multiaddr::parse(text)) outcome.addresses.push_back(std::move(*address));
  }

  // Returns the external port, which can differ from the listen port. If 4001 is refused and the
  // router offers 50123, the public address carries 50123 while traffic still reaches 4001 on this
  // computer.
  std::optional<std::uint16_t> map(const char* protocol, std::uint16_t port) {
    const auto description = upnp_mapping_description(protocol, own_peer_);
    const UpnpEndpoint internal{*local_ip_, port};
    auto added = gateway_->add_port(protocol, port, internal, kUpnpLeaseSeconds, description);
    if (added) {
      spdlog::info("[UPnP] {} port {} mapped", protocol, port);
      return port;
    }
    spdlog::warn("[UPnP] {} add_port failed: {}, trying add_any_port", protocol, added.error());
    auto any = gateway_->add_any_port(protocol, internal, kUpnpLeaseSeconds, description);
    if (any) {
      spdlog::info("[UPnP] {} mapped to external port {}", protocol, *any);
      return *any;
    }
    spdlog::warn("[UPnP] {} add_any_port also failed: {}", protocol, any.error());
    return std::nullopt;
  }

  std::uint16_t tcp_port_;
  std::uint16_t udp_port_;
  p2p::PeerId own_peer_;
  swarm_task::ConnectionStatusPtr status_;
  std::chrono::milliseconds answer_wait_;
  std::shared_ptr<const StopSignal> stop_;
  std::optional<UpnpGateway> gateway_;
  std::optional<std::string> local_ip_;
};

/// Blocking step -> address sends -> "ok" status -> wait -> blocking step, until a step fails.
class UpnpMappingTask final : public p2p::Future<void> {
 public:
  explicit UpnpMappingTask(UpnpMappingSetup setup)
      : setup_(std::move(setup)), mapper_(std::make_shared<GatewayMapper>(setup_)) {
    // Must come before the first step, which calls this function; calling an empty one would
    // throw.
    if (!setup_.run_blocking) setup_.run_blocking = spawn_blocking;
    // The first step is handed over at construction, without waiting for the first poll.
    begin_step(true);
  }

  p2p::Poll<void> poll(p2p::Context& cx) override {
    // Finished stages fall through to the next within the same poll. It returns pending only after
    // some inner wait has been polled with this context, so a wake-up is arranged.
    for (;;) {
      if (step_) {
        auto done = step_->poll(cx);
        if (done.is_pending()) return p2p::pending;
        step_.reset();
        auto outcome = done.take();
        // A missing outcome ends the task just as a failed step does.
        if (!outcome || !outcome->go_on) return p2p::ready;
        to_send_.assign(outcome->addresses.begin(), outcome->addresses.end());
        detail_ = std::move(outcome->detail);
      }
      if (!send_addresses(cx)) return p2p::pending;
      // The wait doubles as a marker: while it exists, further polls skip the "ok" status, so it
      // is reported once per cycle and only after the addresses are dealt with.
      if (!wait_) {
        set_upnp_status(*setup_.status, "ok", detail_);
        spdlog::info("[UPnP] {}", detail_);
        wait_ = setup_.timers->sleep(kUpnpRenewalWait);
      }
      if (wait_->poll(cx).is_pending()) return p2p::pending;
      wait_.reset();
      spdlog::info("[UPnP] Renewing port mappings...");
      begin_step(false);
    }
  }

 private:
  void begin_step(bool first) {
    auto [reply, answer] = p2p::oneshot<StepOutcome>();
    step_ = std::make_unique<p2p::OneshotReceiver<StepOutcome>>(std::move(answer));
    // The callable must be copyable to fit the function type, hence the shared pointer around the
    // sender. The job also shares the mapper, which stays alive if the task is dropped midway. A
    // new step begins only after the previous one replied, so two jobs never use the mapper at
    // once.
    setup_.run_blocking([mapper = mapper_, first, reply = std::make_shared<p2p::OneshotSender<StepOutcome>>(
                                                          std::move(reply))] {
      reply->send(first ? mapper->start() : mapper->cycle());
    });
  }

  /// False while the queue has no room; a closed queue drops what is left.
  bool send_addresses(p2p::Context& cx) {
    while (!to_send_.empty()) {
      if (!setup_.commands) {
        to_send_.clear();
        break;
      }
      // Room is asked for before each address. When there is none, the address stays at the front
      // and the next poll resumes with it.
      auto room = setup_.commands->poll_ready(cx);
      if (room.is_pending()) return false;
      if (!room.take()) {
        to_send_.clear();
        break;
      }
      (void)setup_.commands->try_send(SwarmCommand{command::AddExternalAddress{std::move(to_send_.front())}});
      to_send_.pop_front();
    }
    return true;
  }

  // Declared before the mapper because members are initialised in this order and the mapper is
  // built from it.
  UpnpMappingSetup setup_;
  std::shared_ptr<GatewayMapper> mapper_;
  std::unique_ptr<p2p::OneshotReceiver<StepOutcome>> step_;
  std::deque<p2p::Multiaddr> to_send_;
  std::string detail_;
  std::unique_ptr<p2p::Sleep> wait_;
};

}  // namespace

std::shared_ptr<StopSignal> upnp_stop_signal() {
  // Created once, on first use; everyone who asks shares the same signal, including setups that
  // keep the default.
  static const auto stop = std::make_shared<StopSignal>();
  return stop;
}

std::string upnp_mapping_description(const char* protocol, const p2p::PeerId& peer) {
  // A text shorter than eight characters is used whole.
  return std::string("Corvetail ") + protocol + " " + peer.to_base58().substr(0, kDescriptionPeerChars);
}

p2p::BoxFuture<void> run_upnp_mapping(UpnpMappingSetup setup) {
  return std::make_unique<UpnpMappingTask>(std::move(setup));
}

}  // namespace corvetail::app
