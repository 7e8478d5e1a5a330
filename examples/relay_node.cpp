// A public relay: a node with the relay server on and the reachability server answering, for
// nodes behind NAT to reserve a place at, reach each other through, and learn from whether
// they can be dialled. It keeps the server's built-in limits (rate limits per peer and per IP,
// a byte cap and a duration per circuit) and a fresh identity per run, or the one kept in the key
// file (made there on its first use), so that a restarted relay is the same peer.
//
//   relay_node [--listen ADDRESS]... [--key-file FILE]
//                                         default: /ip4/0.0.0.0/tcp/0 and /ip4/0.0.0.0/udp/0/quic-v1
//
// Its stdout is one line per fact, for people and scripts alike:
//   peer id: <id>
//   listening on <address>/p2p/<id>
//   connected: <peer> at <address>          disconnected: <peer>
//   reachability: <old> -> <new>
//   reservation accepted: <peer>            circuit accepted: <source> -> <destination>
//   circuit closed: <source> -> <destination>   (and the other outcomes of the relay server)
// Logs go to stderr, their levels from SPDLOG_LEVEL. SIGINT or SIGTERM stops it.
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/startup_settings.hpp"
#include "core/node/main_swarm.hpp"
#include "examples/key_file_identity.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/protocols/autonat/address_ips.hpp"
#include "p2p/util/overloaded.hpp"

namespace {

using namespace corvetail;

constexpr std::string_view kAgent = "corvetail-relay/1";
constexpr int kEventsPerTurn = 64;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string pair_text(const p2p::PeerId& source, const p2p::PeerId& destination) {
  return source.to_base58() + " -> " + destination.to_base58();
}

std::string describe(const p2p::relay::server::Event& event) {
  namespace server = p2p::relay::server;
  return std::visit(
      Overloaded{
          [](const server::ReservationAccepted& e) {
            return std::string(e.renewed ? "reservation renewed: " : "reservation accepted: ") + e.src_peer_id.to_base58();
          },
          [](const server::ReservationAcceptFailed& e) {
            return "reservation accept failed: " + e.src_peer_id.to_base58() + " (" + e.error.to_string() + ")";
          },
          [](const server::ReservationDenied& e) { return "reservation denied: " + e.src_peer_id.to_base58(); },
          [](const server::ReservationDenyFailed& e) {
            return "reservation deny failed: " + e.src_peer_id.to_base58() + " (" + e.error.to_string() + ")";
          },
          [](const server::ReservationTimedOut& e) { return "reservation timed out: " + e.src_peer_id.to_base58(); },
          [](const server::CircuitDenied& e) { return "circuit denied: " + pair_text(e.src_peer_id, e.dst_peer_id); },
          [](const server::CircuitDenyFailed& e) {
            return "circuit deny failed: " + pair_text(e.src_peer_id, e.dst_peer_id) + " (" + e.error.to_string() + ")";
          },
          [](const server::CircuitAccepted& e) { return "circuit accepted: " + pair_text(e.src_peer_id, e.dst_peer_id); },
          [](const server::CircuitStopFailed& e) {
            return "circuit stop failed: " + pair_text(e.src_peer_id, e.dst_peer_id) + " (" + e.error.to_string() + ")";
          },
          [](const server::CircuitAcceptFailed& e) {
            return "circuit accept failed: " + pair_text(e.src_peer_id, e.dst_peer_id) + " (" + e.error.to_string() + ")";
          },
          [](const server::CircuitClosed& e) {
            return "circuit closed: " + pair_text(e.src_peer_id, e.dst_peer_id) +
                   (e.error ? " (" + e.error->to_string() + ")" : std::string());
          },
      },
      event);
}

/// Prints what the relay's operator and the scripts that run it want to know; the rest is
/// left to the log.
class Reporter {
 public:
  explicit Reporter(core::MainSwarm& swarm) : swarm_(swarm) {}

  void take(core::MainSwarm::Event event) {
    using Event = core::MainSwarm::Event;
    if (auto* listening = event.template get<Event::NewListenAddr>()) {
      announce(listening->address);
    } else if (auto* established = event.template get<Event::ConnectionEstablished>()) {
      say("connected: " + established->peer_id.to_base58() + " at " +
          p2p::remote_address(established->endpoint).to_string());
    } else if (auto* closed = event.template get<Event::ConnectionClosed>()) {
      if (closed->num_established == 0) say("disconnected: " + closed->peer_id.to_base58());
    } else if (auto* failed = event.template get<Event::ListenerError>()) {
      say("listener failed: " + failed->error.to_string());
    } else if (auto* behaviour = event.template get<Event::Behaviour>()) {
      take(behaviour->event);
    }
  }

 private:
  /// An address this relay listens on with a global IP is one where peers can reach it: it is
  /// announced at once in every reservation, before any reachability probe could confirm it,
  /// since a reservation without the relay's addresses is of no use to the peer holding it.
  void announce(const p2p::Multiaddr& address) {
    say("listening on " + address.to_string() + "/p2p/" + swarm_.local_peer_id().to_base58());
    if (p2p::autonat::is_global_ip(address)) swarm_.add_external_address(address);
  }

  void take(const core::NodeBehaviourEvent& event) {
    using core::NodeBehaviourEvent;
    if (auto* relay = std::get_if<NodeBehaviourEvent::RelayServer>(&event.value)) {
      say(describe(relay->event));
    } else if (auto* reachability = std::get_if<NodeBehaviourEvent::Autonat>(&event.value)) {
      if (auto* changed = std::get_if<p2p::autonat::StatusChanged>(&reachability->event.value)) {
        say("reachability: " + changed->old_status.debug() + " -> " + changed->new_status.debug());
      }
    }
  }

  core::MainSwarm& swarm_;
};

struct Options {
  std::vector<std::string> addresses;
  std::string key_file;
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--listen" && i + 1 < argc) {
      options.addresses.emplace_back(argv[++i]);
    } else if (argument == "--key-file" && i + 1 < argc) {
      options.key_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: relay_node [--listen ADDRESS]... [--key-file FILE]\n");
      std::exit(2);
    }
  }
  if (options.addresses.empty()) options.addresses = {"/ip4/0.0.0.0/tcp/0", "/ip4/0.0.0.0/udp/0/quic-v1"};
  return options;
}

/// The node of a relay: on public addresses it serves the hash table too, and keeps no relay
/// routes of its own. It takes the network key every node has unless given another.
Result<std::unique_ptr<core::MainSwarm>> build_relay(asio::io_context& io, p2p::Keypair identity) {
  core::NodeFlags flags;
  flags.relay_server = true;
  flags.public_addressing = true;
  return core::build_swarm_with_profile(std::move(identity), std::string(kAgent), flags, core::SwarmProfile{},
                                        app::default_network_key(), io);
}

/// Opens a listener on each address; false, saying which, at the first that fails.
bool listen_on_all(core::MainSwarm& swarm, const std::vector<std::string>& addresses) {
  for (const auto& text : addresses) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address || !swarm.listen_on(*address)) {
      std::fprintf(stderr, "cannot listen on %s\n", text.c_str());
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  spdlog::set_default_logger(spdlog::stderr_logger_mt("relay"));
  spdlog::cfg::load_env_levels();

  auto identity = examples::key_file_identity(options.key_file);
  if (!identity) {
    std::fprintf(stderr, "the relay cannot start: no usable key in %s\n", options.key_file.c_str());
    return 1;
  }
  asio::io_context io;
  auto built = build_relay(io, std::move(*identity));
  if (!built) {
    std::fprintf(stderr, "the relay cannot start: %s\n", built.error().message.c_str());
    return 1;
  }
  core::MainSwarm& swarm = **built;
  say("peer id: " + swarm.local_peer_id().to_base58());
  if (!listen_on_all(swarm, options.addresses)) return 1;

  Reporter reporter(swarm);
  // A batch of events per turn, then the task wakes itself and lets the others run: connections
  // that come faster than the swarm accepts them would keep every connection's task and the
  // stop signal waiting for good.
  p2p::spawn_fn(io, [&swarm, &reporter](p2p::Context& cx) -> p2p::Poll<void> {
    for (int taken = 0; taken < kEventsPerTurn; ++taken) {
      auto event = swarm.poll(cx);
      if (event.is_pending()) return p2p::pending;
      reporter.take(event.take());
    }
    cx.waker().wake();
    return p2p::pending;
  });
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&io](const std::error_code&, int) { io.stop(); });
  io.run();
  say("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
