// Time to the first provider of a media object that 3 of the loopback nodes announce, asked
// through the source hub (its gate, its search task, a subscription) against the bare provider
// lookup of the same node's network task in the same run. The nodes know each other sparsely
// (node 0 and their ring neighbours), so the lookups walk the distributed hash table; each
// lookup asks for an object of its own. Rounds alternate which way goes first; the summary
// gives the median bare time over the median hub time.
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/downloads/sources/source_search.hpp"
#include "app/network_task/network_task.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "bench/summary.hpp"
#include "core/node/main_swarm.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/spawn.hpp"

using namespace corvetail;
using namespace corvetail::app;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kDefaultNodes = 30;
constexpr int kRounds = 9;
constexpr auto kWarmUpLimit = 120s;
constexpr auto kLookupLimit = 30s;

struct DhtNode {
  DhtNode(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers) {
    if (!participant.open()) throw std::runtime_error("store not opened");
    auto flags = core::desktop_node_flags();
    flags.public_addressing = true;
    auto built = core::build_swarm_with_profile(participant.keypair, std::string("corvetail-bench"), flags,
                                                core::SwarmProfile{}, p2p::PnetKey{}, io);
    if (!built) throw std::runtime_error("main swarm not built: " + built.error().message);
    auto [tx, rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
    commands.emplace(tx);
    auto context = std::make_shared<swarm_task::SwarmTaskContext>();
    context->store = participant.store;
    context->own_peer_id = participant.peer_id_bytes;
    context->data_folder = participant.folder.path();
    context->commands = tx;
    NetworkTaskStart what;
    what.listen_addresses = {"/ip4/127.0.0.1/tcp/0"};
    what.swarm_task = context;
    task.emplace(NetworkTask::start(io, std::move(timers), std::move(*built), std::move(rx), std::move(what)));
  }
  p2p::PeerId peer() const { return p2p::PeerId::from_public_key(participant.keypair.public_key()); }
  void send(SwarmCommand command) {
    if (!commands->try_send(std::move(command))) throw std::runtime_error("command queue full");
  }
  std::optional<p2p::Multiaddr> tcp_address() const {
    std::lock_guard lock(task->shared().listen_addrs_seen->mutex);
    for (const auto& address : task->shared().listen_addrs_seen->addresses) {
      if (address.to_string().starts_with("/ip4/127.0.0.1/tcp/")) return address;
    }
    return std::nullopt;
  }

  examples::Participant participant;
  std::optional<SwarmCommandSender> commands;
  std::optional<NetworkTask> task;
};

using Clock = std::chrono::steady_clock;

bool run_until(asio::io_context& io, const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    io.run_one_for(5ms);
  }
  return true;
}

/// Seconds until the bare lookup's first provider; none when it ends or runs out of time first.
std::optional<double> bare_lookup(asio::io_context& io, DhtNode& node, const std::string& cid) {
  auto [tx, rx] = p2p::unbounded_channel<ProviderSearchReport>();
  const auto started = Clock::now();
  node.send(SwarmCommand{command::FindDownloadProviders{cid, 0, tx}});
  bool found = false, ended = false;
  run_until(
      io,
      [&] {
        while (auto report = rx.try_recv()) {
          if (std::holds_alternative<ProviderFound>(*report)) found = true;
          else ended = true;
        }
        return found || ended;
      },
      kLookupLimit);
  if (!found) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - started).count();
}

/// The same through a fresh hub: a search started and its subscription's first source.
std::optional<double> hub_lookup(asio::io_context& io, DhtNode& node, const std::string& cid) {
  auto timers = p2p::asio_timer_source(io);
  auto hub = downloads::SourceHub::create(downloads::SourceHubParts{
      timers,
      [commands = *node.commands](const std::string& id) mutable { return downloads::request_dht_providers(commands, id); },
      std::make_shared<MediaHolderCache>(timers),
      std::make_shared<downloads::NotFoundPark>(timers, std::make_shared<core::DialNotifier>(),
                                                std::make_shared<downloads::AvailabilityOutlet>()),
      [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }});
  hub->set_local_peer(node.peer());
  const auto started = Clock::now();
  (void)hub->start_search(cid, false, 0s);
  auto subscription = hub->subscribe(cid);
  bool found = false, ended = false;
  run_until(
      io,
      [&] {
        while (auto event = subscription.events.try_recv()) {
          if (std::holds_alternative<downloads::source_event::Found>(*event)) found = true;
          else ended = true;
        }
        return found || ended;
      },
      kLookupLimit);
  if (!found) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : kDefaultNodes;
  if (count < 8) {
    std::fprintf(stderr, "at least 8 nodes\n");
    return 1;
  }
  examples::LoopbackDialing loopback;
  asio::io_context io;
  auto timers = p2p::asio_timer_source(io);
  std::vector<std::unique_ptr<DhtNode>> nodes;
  for (std::size_t n = 0; n < count; ++n) nodes.push_back(std::make_unique<DhtNode>(io, timers));
  if (!run_until(
          io,
          [&] { return std::all_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->tcp_address(); }); },
          30s)) {
    std::fprintf(stderr, "the nodes did not all listen\n");
    return 1;
  }
  for (std::size_t n = 0; n < count; ++n) {
    for (const std::size_t other : {std::size_t{0}, (n + 1) % count, (n + 2) % count, (n + count - 1) % count}) {
      if (other != n) nodes[n]->send(SwarmCommand{command::AddPeerAddress{*nodes[other]->tcp_address(), nodes[other]->peer()}});
    }
  }
  // Three holders far from the searcher on the ring announce the objects: a fresh one for each
  // lookup, then (last) the one of the warm-up, so that no lookup finds what an earlier one left behind.
  const auto object = [](int n) {
    const auto text = std::to_string(n);
    return std::string(64 - text.size(), 'c') + text;
  };
  for (int n = 2 * kRounds; n >= 0; --n) {
    for (const std::size_t holder : {count / 3, count / 2, 2 * count / 3}) {
      nodes[holder]->send(SwarmCommand{command::StartProviding{object(n)}});
    }
  }
  // The last announced object: once it is found, the others have had their time too.
  const auto cid = object(0);
  auto& searcher = *nodes[count - 1];

  // Warm-up: the announcements spread while bare lookups run; go on once one finds a holder.
  const auto warm_started = Clock::now();
  bool warm = false;
  while (!warm && Clock::now() - warm_started < kWarmUpLimit) warm = bare_lookup(io, searcher, cid).has_value();
  const double warm_up = std::chrono::duration<double>(Clock::now() - warm_started).count();
  if (!warm) {
    std::fprintf(stderr, "no lookup found a holder within %.0f s of warm-up (%zu nodes)\n", warm_up, count);
    return 1;
  }

  std::vector<double> bare, hub;
  std::size_t misses = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each way goes first in every other round.
    const auto first = object(2 * round + 1), second = object(2 * round + 2);
    std::optional<double> direct, through_hub;
    if (round % 2 == 0) {
      direct = bare_lookup(io, searcher, first);
      through_hub = hub_lookup(io, searcher, second);
    } else {
      through_hub = hub_lookup(io, searcher, first);
      direct = bare_lookup(io, searcher, second);
    }
    if (!direct || !through_hub) {
      ++misses;
      continue;
    }
    bare.push_back(*direct);
    hub.push_back(*through_hub);
  }
  for (auto& node : nodes) node->task->stop();
  io.run_for(20ms);
  if (bare.empty()) {
    std::fprintf(stderr, "no round found a holder both ways\n");
    return 1;
  }
  const double bare_ms = median(bare) * 1e3, hub_ms = median(hub) * 1e3;
  std::printf("%zu nodes, 3 holders, warm-up %.1f s; %zu rounds (%zu missed)\n", count, warm_up, bare.size(), misses);
  std::printf("first provider: bare lookup %.2f ms, through the hub %.2f ms (medians; aim: ratio >= 0.9)\n", bare_ms,
              hub_ms);
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.2f ms vs %.2f ms, %zu nodes", hub_ms, bare_ms, count);
  bench::summary_row("source_hub", "first provider, 3 of " + std::to_string(count) + " nodes", "bare provider lookup",
                     bare_ms / hub_ms, figures);
  return 0;
}
