#pragma once
// Two in-process nodes on loopback (TCP, private network, Noise, yamux) for the transfer
// benchmarks, each with the network loop and blocking pool the node runs: the holder's loop
// turns on a thread of its own, as a node on another machine would, and the fetcher's on the
// benchmark's thread, in `wait_for`. A benchmark makes one for its whole run:
//
//   bench::LoopbackPair nodes;
//   if (!nodes.start(0x6e)) ...                        // both nodes, one private network
//   ... the holder's files ...
//   nodes.connect([&] { nodes.run_loop(nodes.holder_io, holder_timers, nodes.holder, ...); });
//   nodes.run_loop(nodes.io, timers, nodes.fetcher, ...);
//   nodes.wait_for([&] { return !nodes.connected->list().empty(); }, std::chrono::seconds(120));
//
// A benchmark keeping members of its own that the holder's thread or the pool reach calls
// `stop_threads` first in its destructor, so that nothing runs while those members go.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/network_task/network_task.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::bench {

struct LoopbackPair {
  examples::LoopbackDialing loopback;
  asio::io_context io;
  asio::io_context holder_io;
  asio::executor_work_guard<asio::io_context::executor_type> holder_work = asio::make_work_guard(holder_io);
  std::thread holder_thread;
  asio::thread_pool pool{4};
  examples::SwarmNode holder, fetcher;
  std::vector<std::unique_ptr<app::NetworkLoop>> loops;
  /// The senders of the loops started without commands of their own, kept open.
  std::vector<app::SwarmCommandSender> idle_commands;
  app::PeersDirty dirty = std::make_shared<std::atomic<bool>>(false);
  /// Each side's peers with an open connection, for the loops that keep them.
  std::shared_ptr<app::ConnectedPeers> connected = std::make_shared<app::ConnectedPeers>(dirty);
  std::shared_ptr<app::ConnectedPeers> holder_connected = std::make_shared<app::ConnectedPeers>(dirty);

  LoopbackPair() = default;
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
  ~LoopbackPair() { stop_threads(); }

  /// Ends the holder's thread and the pool's work; a second call does nothing.
  void stop_threads() {
    holder_work.reset();
    holder_io.stop();
    if (holder_thread.joinable()) holder_thread.join();
    pool.join();
  }

  /// Both nodes' stores and swarms, on the private network of `key_byte`.
  bool start(std::uint8_t key_byte) {
    const p2p::PnetKey key = examples::example_network_key(key_byte);
    return holder.start(holder_io, key) && fetcher.start(io, key);
  }

  /// The holder listening on loopback, its loop started by `start_holder_loop` and turned by its
  /// thread, and the fetcher dialling it; false when listening or dialling fails.
  bool connect(const std::function<void()>& start_holder_loop) {
    auto address = examples::listen_on_loopback(holder_io, holder);
    if (!address) return false;
    start_holder_loop();
    holder_thread = std::thread([this] { holder_io.run(); });
    return static_cast<bool>(fetcher.swarm->dial(p2p::dial_opts::DialOpts::peer(*holder.id, {*address})));
  }

  /// A context for `node`'s loop: its store and folder, and the pool for its blocking work.
  std::shared_ptr<app::swarm_task::SwarmTaskContext> loop_context(const examples::SwarmNode& node) {
    auto context = std::make_shared<app::swarm_task::SwarmTaskContext>();
    context->store = node.participant.store;
    context->data_folder = node.participant.folder.path();
    context->spawn = [this](std::function<void()> job) { asio::post(pool, std::move(job)); };
    return context;
  }

  /// Starts `node`'s loop on `loop_io` with `context` and `cells` (their loop events are set
  /// here), taking the commands of `receiver`, or of an idle queue without one.
  void run_loop(asio::io_context& loop_io, std::shared_ptr<p2p::TimerSource> timers, examples::SwarmNode& node,
                std::shared_ptr<app::swarm_task::SwarmTaskContext> context,
                std::optional<app::SwarmCommandReceiver> receiver, app::LoopSwarmCells cells) {
    if (!receiver) {
      auto [idle, idle_rx] = p2p::channel<app::SwarmCommand>(16);
      idle_commands.push_back(std::move(idle));
      receiver.emplace(std::move(idle_rx));
    }
    auto [events_tx, events_rx] = p2p::unbounded_channel<app::NetLoopEvent>();
    cells.loop_events = std::move(events_tx);
    loops.push_back(std::make_unique<app::NetworkLoop>(
        timers, std::move(*receiver), std::move(events_rx),
        app::main_loop_swarm(*node.swarm, timers, std::move(context), std::move(cells)), app::NetworkLoopShared{}));
    p2p::spawn_fn(loop_io, [loop = loops.back().get()](p2p::Context& cx) { return loop->run(cx); });
  }

  /// Turns the fetcher's side until `done`, for at most `limit`; `after_turn` is told each
  /// turn's length. False when the limit passed first.
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit,
                const std::function<void(p2p::Duration)>& after_turn = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto before = std::chrono::steady_clock::now();
      if (before > deadline) return false;
      io.run_one_for(std::chrono::milliseconds(20));
      if (after_turn) after_turn(std::chrono::steady_clock::now() - before);
    }
    return true;
  }
};

}  // namespace corvetail::bench
