// A fresh node on the programs' network, outside every chat and group, for the end-to-end tests:
// it asks the hash table who provides a media object, through the network loop of the program
// itself. It serves the hash table, so the programs it is connected to and that route to it
// announce their objects to it; its own lookups then answer from what it was told.
//
//   find_providers --listen ADDRESS [--listen ADDRESS]...
//
// Then one command a line on stdin:
//   dial ADDRESS/p2p/PEER   dials a program at one of its listen addresses
//   find CID                asks who provides the object
// Its stdout, one line per fact:
//   peer id: <id>                        listening on <address>
//   connected: <peer>                    not connected: <peer> within <n> s (…)
//   providers <cid>: <peer> <peer>...    providers <cid>: none
//   no answer for <cid> within <n> s     refused: <line> (<why>)
// Logs go to stderr at the level of SPDLOG_LEVEL. It ends when stdin closes.
#include <asio/io_context.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/network_task/network_loop.hpp"
#include "app/network_task/network_task.hpp"
#include "app/startup/startup_settings.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "examples/listen_on_all.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/spawn.hpp"
#include "p2p/core/timer.hpp"
#include "tests/tools/line_tool.hpp"

namespace {

using namespace corvetail;
using namespace std::chrono_literals;

constexpr auto kConnectBound = 20s;
constexpr auto kLookupBound = 30s;
constexpr auto kListenBound = 10s;
using tools::check_until;
using tools::say;
using tools::seconds;

/// The node: a swarm as the examples build it, driven by the program's network loop.
class FinderNode {
 public:
  explicit FinderNode(asio::io_context& io) : io_(io) {}

  bool start(const std::vector<std::string>& listen) {
    // Public addressing: the node serves the hash table and announces every listen address.
    auto flags = core::desktop_node_flags();
    flags.public_addressing = true;
    if (auto started = node_.start(io_, app::default_network_key(), flags); !started) {
      std::fprintf(stderr, "find_providers cannot start its node: %s\n", started.error().message.c_str());
      return false;
    }
    context_->store = node_.participant.store;
    context_->data_folder = node_.participant.folder.path();
    context_->events = std::make_shared<app::NoInterfaceEvents>();
    context_->own_peer_id = node_.participant.peer_id_bytes;
    auto [commands_tx, commands_rx] = p2p::channel<app::SwarmCommand>(64);
    commands_.emplace(commands_tx);
    context_->commands.emplace(std::move(commands_tx));
    auto [events_tx, events_rx] = p2p::unbounded_channel<app::NetLoopEvent>();
    app::LoopSwarmCells cells{nullptr, connected_};
    cells.loop_events = events_tx;
    cells.spawn = [this](p2p::BoxFuture<void> task) { p2p::spawn(io_, std::move(task)); };
    auto timers = p2p::asio_timer_source(io_);
    loop_.emplace(timers, std::move(commands_rx), std::move(events_rx),
                  app::main_loop_swarm(*node_.swarm, timers, context_, std::move(cells)), app::NetworkLoopShared{});
    p2p::spawn_fn(io_, [this](p2p::Context& cx) { return loop_->run(cx); });
    if (!examples::listen_on_all(*node_.swarm, listen)) return false;
    say("peer id: " + node_.id->to_base58());
    return true;
  }

  /// Says each listen address once the swarm has them all.
  void say_listeners(std::size_t expected) {
    check_until(
        io_, std::chrono::steady_clock::now() + kListenBound,
        [this, expected] { return node_.swarm->listeners().size() >= expected; },
        [this](bool all) {
          for (const auto& address : node_.swarm->listeners()) say("listening on " + address.to_string());
          if (!all) say("not every listener opened within " + seconds(kListenBound) + " s");
        });
  }

  void take(const std::string& line) {
    if (line.starts_with("dial ")) return dial(line.substr(5));
    if (line.starts_with("find ")) return find(line.substr(5));
    say("refused: " + line + " (the commands are \"dial ADDRESS/p2p/PEER\" and \"find CID\")");
  }

 private:
  void dial(const std::string& text) {
    const auto target = tools::dial_target(text);
    if (!target) return;
    // Either side may have found the other on the LAN already: a dial the swarm declines because
    // the peer is connected or being dialled still ends in the connection awaited below.
    auto dialed = node_.swarm->dial(p2p::dial_opts::DialOpts::peer(target->peer, {target->address}));
    const std::string declined = dialed ? "" : " (the dial was declined: " + dialed.error().display() + ")";
    check_until(
        io_, std::chrono::steady_clock::now() + kConnectBound,
        [this, peer = target->peer] {
          const auto peers = connected_->list();
          return std::find(peers.begin(), peers.end(), peer) != peers.end();
        },
        [peer = target->peer, declined](bool connected) {
          say(connected ? "connected: " + peer.to_base58()
                        : "not connected: " + peer.to_base58() + " within " + seconds(kConnectBound) + " s" + declined);
        });
  }

  void find(const std::string& cid) {
    auto [reply, answer] = p2p::oneshot<std::set<p2p::PeerId>>();
    if (!commands_->try_send(app::SwarmCommand{app::command::FindMediaProviders{cid, std::move(reply)}})) {
      return say("refused: find " + cid + " (the network loop takes no more commands)");
    }
    auto receiver = std::make_shared<p2p::OneshotReceiver<std::set<p2p::PeerId>>>(std::move(answer));
    auto answered = std::make_shared<std::optional<std::optional<std::set<p2p::PeerId>>>>();
    p2p::spawn_fn(io_, [receiver, answered](p2p::Context& cx) -> p2p::Poll<void> {
      auto polled = receiver->poll(cx);
      if (polled.is_pending()) return p2p::pending;
      *answered = polled.take();
      return p2p::ready;
    });
    check_until(
        io_, std::chrono::steady_clock::now() + kLookupBound, [answered] { return answered->has_value(); },
        [cid, answered](bool done) {
          if (!done || !**answered) return say("no answer for " + cid + " within " + seconds(kLookupBound) + " s");
          std::string line = "providers " + cid + ":";
          for (const auto& peer : ***answered) line += " " + peer.to_base58();
          say((***answered).empty() ? line + " none" : line);
        });
  }

  asio::io_context& io_;
  examples::SwarmNode node_;
  std::shared_ptr<app::swarm_task::SwarmTaskContext> context_ = std::make_shared<app::swarm_task::SwarmTaskContext>();
  std::shared_ptr<app::ConnectedPeers> connected_ =
      std::make_shared<app::ConnectedPeers>(std::make_shared<std::atomic<bool>>(false));
  std::optional<app::SwarmCommandSender> commands_;
  std::optional<app::NetworkLoop> loop_;
};

int run(int argc, char** argv) {
  std::vector<std::string> listen;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--listen" && i + 1 < argc) {
      listen.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: find_providers --listen ADDRESS [--listen ADDRESS]...\n");
      return 2;
    }
  }
  if (listen.empty()) {
    std::fprintf(stderr, "find_providers needs a --listen address the programs can reach\n");
    return 2;
  }
  spdlog::set_default_logger(spdlog::stderr_logger_mt("find_providers"));
  spdlog::cfg::load_env_levels();

  asio::io_context io;
  FinderNode node(io);
  if (!node.start(listen)) return 1;
  node.say_listeners(listen.size());
  tools::serve_lines(io, [&node](const std::string& line) { node.take(line); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
