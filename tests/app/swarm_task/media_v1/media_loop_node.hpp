#pragma once
// A node of a media test over 127.0.0.1 whose main swarm is run by the network loop, as in the
// program: its commands, its swarm-task context (store, data folder, interface) and the queue
// its tasks send their own commands to, which is the loop's. Tests drive it by running the
// io_context; peers the test answers by hand are plain `SwarmNode`s beside it.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/network_task/network_task.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app::swarm_task::testing {

/// Flags of a node whose hash table serves others and keeps loopback routes.
inline core::NodeFlags serving_flags() {
  auto flags = core::desktop_node_flags();
  flags.public_addressing = true;
  return flags;
}

struct MediaLoopNode {
  /// Builds the swarm and starts the loop over it; `prepare` fills the context first.
  void start(asio::io_context& io, const p2p::PnetKey& network_key, std::shared_ptr<p2p::ManualTimerSource> clock,
             const std::function<void(SwarmTaskContext&)>& prepare = {}) {
    ASSERT_TRUE(node.start(io, network_key, serving_flags()));
    context->store = node.participant.store;
    context->data_folder = node.participant.folder.path();
    context->events = events;
    context->own_peer_id = node.participant.peer_id_bytes;
    auto [tx, rx] = p2p::channel<SwarmCommand>(64);
    commands.emplace(tx);
    context->commands.emplace(std::move(tx));
    if (prepare) prepare(*context);
    auto [events_tx, events_rx] = p2p::unbounded_channel<NetLoopEvent>();
    LoopSwarmCells cells{nullptr, connected};
    cells.loop_events = events_tx;
    cells.spawn = [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); };
    loop.emplace(clock, std::move(rx), std::move(events_rx), main_loop_swarm(*node.swarm, clock, context, std::move(cells)),
                 NetworkLoopShared{});
    p2p::spawn_fn(io, [this](p2p::Context& cx) { return loop->run(cx); });
  }

  void send(SwarmCommand command) { ASSERT_TRUE(commands->try_send(std::move(command))); }

  /// What the loop's hash table answers for the content id, once its lookup ends.
  std::optional<std::set<p2p::PeerId>> providers(asio::io_context& io, examples::SwarmNode& beside,
                                                 const std::string& cid) {
    auto [tx, rx] = p2p::oneshot<std::set<p2p::PeerId>>();
    send(SwarmCommand{command::FindMediaProviders{cid, std::move(tx)}});
    std::optional<std::set<p2p::PeerId>> found;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    (void)examples::drive_until(io, {&beside}, [&] {
      auto polled = rx.poll(cx);
      if (polled.is_ready() && *polled) found = std::move(**polled);
      return polled.is_ready();
    });
    return found;
  }

  examples::SwarmNode node;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<SwarmTaskContext> context = std::make_shared<SwarmTaskContext>();
  PeersDirty peers_dirty = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ConnectedPeers> connected = std::make_shared<ConnectedPeers>(peers_dirty);
  std::optional<SwarmCommandSender> commands;
  std::optional<NetworkLoop> loop;
};

}  // namespace corvetail::app::swarm_task::testing
