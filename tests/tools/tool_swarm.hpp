#pragma once
// The swarm of a test tool that stands in for a node of its own (line_tool.hpp): built with the
// desktop flags under an agent that is not the programs', listening where it is told, saying its
// peer id and each listen address, keeping which peers are connected and answering the dial
// command; every behaviour event goes to the tool.
//
//   tools::ToolSwarm swarm(io, "corvetail-tests/…", [this](core::NodeBehaviourEvent& e) { … });
//   if (!swarm.start(listen, "tool_name")) return 1;
//   swarm.dial("ADDRESS/p2p/PEER");
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/startup_settings.hpp"
#include "core/node/main_swarm.hpp"
#include "examples/listen_on_all.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/tools/line_tool.hpp"

namespace corvetail::tools {

class ToolSwarm {
 public:
  using OnBehaviour = std::function<void(core::NodeBehaviourEvent&)>;

  ToolSwarm(asio::io_context& io, std::string agent, OnBehaviour on_behaviour)
      : io_(io), agent_(std::move(agent)), on_behaviour_(std::move(on_behaviour)) {}

  /// Starts the node (`tool` names it in a failure) and its polling on `io`.
  bool start(const std::vector<std::string>& listen, std::string_view tool) {
    auto built = core::build_swarm_with_profile(keypair_, agent_, core::desktop_node_flags(), core::SwarmProfile{},
                                                app::default_network_key(), io_);
    if (!built) {
      std::fprintf(stderr, "%s cannot start its node: %s\n", std::string(tool).c_str(), built.error().message.c_str());
      return false;
    }
    swarm_ = std::move(*built);
    if (!examples::listen_on_all(*swarm_, listen)) return false;
    say("peer id: " + swarm_->local_peer_id().to_base58());
    p2p::spawn_fn(io_, [this](p2p::Context& cx) { return poll(cx); });
    return true;
  }

  core::MainSwarm& swarm() { return *swarm_; }
  /// The key the node's peer id is made from, made afresh for each run.
  const p2p::Keypair& keypair() const { return keypair_; }
  auto& behaviour() { return swarm_->behaviour(); }

  /// Dials "ADDRESS/p2p/PEER" and says whether the two are connected within the bound.
  void dial(const std::string& text) {
    const auto target = dial_target(text);
    if (!target) return;
    // Either side may have found the other already: a declined dial still ends in the connection.
    (void)swarm_->dial(p2p::dial_opts::DialOpts::peer(target->peer, {target->address}));
    check_until(
        io_, std::chrono::steady_clock::now() + kConnectBound,
        [this, peer = target->peer] { return connected_.contains(peer); },
        [peer = target->peer](bool connected) {
          say(connected ? "connected: " + peer.to_base58()
                        : "not connected: " + peer.to_base58() + " within " + seconds(kConnectBound) + " s");
        });
  }

 private:
  static constexpr auto kConnectBound = std::chrono::seconds(20);
  static constexpr std::size_t kEventsPerPoll = 64;

  p2p::Poll<void> poll(p2p::Context& cx) {
    for (std::size_t taken = 0; taken < kEventsPerPoll; ++taken) {
      auto event = swarm_->poll(cx);
      if (event.is_pending()) return p2p::pending;
      handle(event.take());
    }
    cx.waker().wake();
    return p2p::pending;
  }

  void handle(core::MainSwarm::Event event) {
    using Event = core::MainSwarm::Event;
    if (auto* listening = event.template get<Event::NewListenAddr>()) {
      say("listening on " + listening->address.to_string());
    } else if (auto* established = event.template get<Event::ConnectionEstablished>()) {
      connected_.insert(established->peer_id);
    } else if (auto* closed = event.template get<Event::ConnectionClosed>()) {
      if (closed->num_established == 0) connected_.erase(closed->peer_id);
    } else if (auto* behaviour = event.template get<Event::Behaviour>()) {
      on_behaviour_(behaviour->event);
    }
  }

  asio::io_context& io_;
  std::string agent_;
  OnBehaviour on_behaviour_;
  p2p::Keypair keypair_ = p2p::Keypair::generate_ed25519();
  std::unique_ptr<core::MainSwarm> swarm_;
  std::set<p2p::PeerId> connected_;
};

}  // namespace corvetail::tools
