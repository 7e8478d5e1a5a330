#pragma once
// Swarms on 127.0.0.1 for the relay and hole-punching tests: each with the TCP pipeline and,
// when its behaviour comes with one, the relayed pipeline in front of it. `make` gives the
// relayed transport (or none) and the behaviour for the node's id, timers and Noise settings.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../transports/tcp/io_loop.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/protocols/relay/client/client_behaviour.hpp"
#include "p2p/protocols/relay/server_behaviour.hpp"
#include "p2p/swarm/swarm.hpp"
#include "p2p/transports/pipeline/connection_pipelines.hpp"
#include "p2p/transports/pipeline/tcp_pipeline.hpp"

namespace corvetail::p2p::relay::loopback {

template <class B>
struct Node {
  using Event = typename Swarm<B>::Event;

  template <class MakeBehaviour>
  Node(asio::io_context& io, MakeBehaviour make) {
    PnetKey key;
    key.bytes.fill(7);
    auto noise = noise::Config::create(keypair);
    EXPECT_TRUE(noise);
    auto timers = asio_timer_source(io);
    SwarmTransport tcp = make_tcp_pipeline(io, timers, TcpPipelineConfig{key, *noise, yamux::Config{}});
    auto [relayed, behaviour] = make(id, timers, *noise);
    SwarmTransport transport =
        relayed ? swarm_transport(std::move(*relayed), std::move(tcp), timers) : std::move(tcp);
    swarm = std::make_unique<Swarm<B>>(std::move(transport), std::move(behaviour), id,
                                       SwarmConfig::with_runtime_executor(io));
  }
  void drain(Context& cx) {
    for (auto event = swarm->poll(cx); event.is_ready(); event = swarm->poll(cx)) events.push_back(event.take());
  }
  template <class T>
  std::vector<T*> all() {
    std::vector<T*> found;
    for (auto& event : events) {
      if (auto* e = event.template get<T>()) found.push_back(e);
    }
    return found;
  }

  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());
  std::unique_ptr<Swarm<B>> swarm;
  std::vector<Event> events;
};

/// Polls the nodes, letting `io` run in between, until `done()` holds; empty when the wait
/// ran out first.
template <class Done, class... Nodes>
auto drive(asio::io_context& io, Done done, Nodes&... nodes) {
  return p2p::testing::poll_until(io, [&](Context& cx) -> Poll<bool> {
    (nodes.drain(cx), ...);
    if (done()) return true;
    return pending;
  });
}

inline auto relay_server(const PeerId& id, std::shared_ptr<TimerSource> timers, const noise::Config&) {
  return std::pair{std::optional<SwarmTransport>(), server::Behaviour(id, server::default_config(), timers)};
}

/// The relay client's two halves: the relayed transport and the behaviour.
inline auto relay_client(const PeerId& id, std::shared_ptr<TimerSource> timers, const noise::Config& noise) {
  auto parts = client::new_client(id, timers);
  std::optional<SwarmTransport> relayed = relayed_pipeline(
      TransportBox<StreamBox, client::TransportFailure>(std::move(parts.transport)), noise, yamux::Config{});
  return std::pair{std::move(relayed), std::move(parts.behaviour)};
}

}  // namespace corvetail::p2p::relay::loopback
