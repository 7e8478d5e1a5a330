// Time to the first provider of a media object that 3 of the loopback nodes announce, asked
// through the source hub (its gate, its search task, a subscription) against the bare provider
// lookup of the same node's network task in the same run. The asking node is a client of the
// distributed hash table, so it holds no provider record and each lookup walks the table from
// the few nodes it knows; it starts once every announcement can be found. Each lookup asks for
// an object of its own; rounds alternate which way goes first, and every round must find a
// provider both ways or the benchmark fails saying why. The summary gives the median bare time
// over the median hub time. A node keeps in its routing table only peers with a public address,
// so the nodes listen on 198.18.0.1 (a benchmarking range), added to the loopback interface of
// the network namespace the benchmark runs in.
#include <asio/io_context.hpp>
#include <ifaddrs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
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

// Every node runs on the one thread of this process, where a program has a thread of its own:
// from about 26 nodes that thread is always busy, the announcements' lookups stop ending and the
// run fails at its warm-up limit, so the default stays well below.
constexpr std::size_t kDefaultNodes = 20;
constexpr int kRounds = 9;
constexpr auto kWarmUpLimit = 120s;
constexpr auto kLookupLimit = 30s;

core::SwarmProfile profile(bool serves_records) {
  core::SwarmProfile profile;
  profile.kad_server_mode = serves_records;
  return profile;
}

struct DhtNode {
  DhtNode(asio::io_context& io, std::shared_ptr<p2p::TimerSource> timers, bool serves_records = true) {
    if (!participant.open()) throw std::runtime_error("store not opened");
    auto flags = core::desktop_node_flags();
    flags.public_addressing = true;
    auto built = core::build_swarm_with_profile(participant.keypair, std::string("corvetail-bench"), flags,
                                                profile(serves_records), p2p::PnetKey{}, io);
    if (!built) throw std::runtime_error("main swarm not built: " + built.error().message);
    auto [tx, rx] = p2p::channel<SwarmCommand>(kSwarmCommandCapacity);
    commands.emplace(tx);
    auto context = std::make_shared<swarm_task::SwarmTaskContext>();
    context->store = participant.store;
    context->own_peer_id = participant.peer_id_bytes;
    context->data_folder = participant.folder.path();
    context->commands = tx;
    NetworkTaskStart what;
    what.listen_addresses = {"/ip4/198.18.0.1/tcp/0"};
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
      if (address.to_string().starts_with("/ip4/198.18.0.1/tcp/")) return address;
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

/// Seconds until a lookup's first provider, or why it found none. The lookup is left to end
/// (untimed), so that it does not load the next one.
struct Lookup {
  std::optional<double> seconds;
  std::string why_not;
};

double seconds_since(Clock::time_point started) { return std::chrono::duration<double>(Clock::now() - started).count(); }

Lookup bare_lookup(asio::io_context& io, DhtNode& node, const std::string& cid) {
  auto [tx, rx] = p2p::unbounded_channel<ProviderSearchReport>();
  const auto started = Clock::now();
  node.send(SwarmCommand{command::FindDownloadProviders{cid, 0, tx}});
  Lookup lookup;
  std::optional<ProviderSearchEnded> end;
  run_until(
      io,
      [&] {
        while (auto report = rx.try_recv()) {
          if (!std::holds_alternative<ProviderFound>(*report)) end = std::get<ProviderSearchEnded>(*report);
          else if (!lookup.seconds) lookup.seconds = seconds_since(started);
        }
        return end.has_value();
      },
      kLookupLimit);
  if (lookup.seconds) return lookup;
  lookup.why_not = !end ? "no provider and no end within the lookup limit"
                        : "ended without a provider after " + std::to_string(end->requests) + " requests, " +
                              std::to_string(end->successes) + " answers, " + std::to_string(end->failures) +
                              " failures" + (end->failed ? " (timed out)" : "");
  return lookup;
}

/// The same through a fresh hub: a search started and its subscription's first source.
Lookup hub_lookup(asio::io_context& io, DhtNode& node, const std::string& cid) {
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
  if (hub->start_search(cid, false, 0s) != downloads::SearchStart::Started) return {std::nullopt, "the hub started no search"};
  auto subscription = hub->subscribe(cid);
  Lookup lookup;
  bool done = false;
  run_until(
      io,
      [&] {
        while (auto event = subscription.events.try_recv()) {
          if (!std::holds_alternative<downloads::source_event::Found>(*event)) done = true;
          else if (!lookup.seconds) lookup.seconds = seconds_since(started);
        }
        return done;
      },
      kLookupLimit);
  if (!lookup.seconds) lookup.why_not = done ? "the search ended without a source" : "no source and no end within the lookup limit";
  return lookup;
}

/// Until one of `node`'s provider lookups of `cid`, run to its end, names every holder.
bool wait_for_holders(asio::io_context& io, DhtNode& node, const std::string& cid, std::size_t holders,
                      Clock::time_point until) {
  while (Clock::now() < until) {
    auto [tx, rx] = p2p::unbounded_channel<ProviderSearchReport>();
    node.send(SwarmCommand{command::FindDownloadProviders{cid, 0, tx}});
    std::set<p2p::PeerId> found;
    bool ended = false;
    run_until(
        io,
        [&] {
          while (auto report = rx.try_recv()) {
            if (const auto* provider = std::get_if<ProviderFound>(&*report)) found.insert(provider->peer);
            else ended = true;
          }
          return ended;
        },
        until - Clock::now());
    if (found.size() >= holders) return true;
  }
  return false;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool all_listen(asio::io_context& io, const std::vector<std::unique_ptr<DhtNode>>& nodes) {
  return run_until(
      io, [&] { return std::all_of(nodes.begin(), nodes.end(), [](const auto& node) { return node->tcp_address(); }); },
      30s);
}

void introduce(DhtNode& node, DhtNode& other) {
  node.send(SwarmCommand{command::AddPeerAddress{*other.tcp_address(), other.peer()}});
}

std::string object(int n) {
  const auto text = std::to_string(n);
  return std::string(64 - text.size(), 'c') + text;
}

}  // namespace

/// True when the interfaces are those of a network namespace of tests/isolated_network.sh:
/// loopback, and with `--lan` (as `make bench` runs it) its veth pair lan0 and lan1.
bool isolated_network() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool isolated = true;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const std::string_view name = entry->ifa_name;
    if (name != "lo" && name != "lan0" && name != "lan1") isolated = false;
  }
  freeifaddrs(list);
  return isolated;
}

/// Adds the nodes' address, only inside such a namespace, which goes away with the benchmark.
bool add_bench_address() {
  if (!isolated_network()) {
    std::fprintf(stderr, "run through tests/isolated_network.sh: the benchmark adds 198.18.0.1 to loopback\n");
    return false;
  }
  if (std::system("ip addr add 198.18.0.1/32 dev lo") != 0) {
    std::fprintf(stderr, "198.18.0.1 could not be added to loopback\n");
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : kDefaultNodes;
  if (count < 8) {
    std::fprintf(stderr, "at least 8 nodes\n");
    return 1;
  }
  if (!add_bench_address()) return 1;
  examples::LoopbackDialing loopback;
  asio::io_context io;
  auto timers = p2p::asio_timer_source(io);
  // The last node asks; as a client of the hash table it is in no other node's routing table, so
  // no provider record is ever put on it and every answer it gets comes from a walk.
  std::vector<std::unique_ptr<DhtNode>> nodes;
  for (std::size_t n = 0; n < count; ++n) nodes.push_back(std::make_unique<DhtNode>(io, timers, n + 1 < count));
  if (!all_listen(io, nodes)) {
    std::fprintf(stderr, "the nodes did not all listen\n");
    return 1;
  }
  const std::size_t network = count - 1;
  auto& searcher = *nodes.back();
  for (std::size_t n = 0; n < network; ++n) {
    for (const std::size_t other : {std::size_t{0}, (n + 1) % network, (n + 2) % network, (n + network - 1) % network}) {
      if (other != n) introduce(*nodes[n], *nodes[other]);
    }
  }
  for (const std::size_t other : {std::size_t{0}, std::size_t{1}, network - 1}) introduce(searcher, *nodes[other]);
  // Object 0 is for the warm-up, then two for each round: one for each way.
  const std::vector<std::size_t> holders{network / 3, network / 2, 2 * network / 3};
  const int objects = 2 * kRounds + 1;
  for (int n = 0; n < objects; ++n) {
    for (const std::size_t holder : holders) nodes[holder]->send(SwarmCommand{command::StartProviding{object(n)}});
  }
  const auto announcing = Clock::now();
  for (int n = 0; n < objects; ++n) {
    if (!wait_for_holders(io, *nodes[0], object(n), holders.size(), announcing + kWarmUpLimit)) {
      std::fprintf(stderr, "object %d was not found at its %zu holders within %.0f s (%zu nodes)\n", n, holders.size(),
                   seconds_since(announcing), network);
      return 1;
    }
  }
  const double announced = seconds_since(announcing);

  // Warm-up: the asking node's first lookups fill its routing table; go on once one finds a holder.
  const auto warm_started = Clock::now();
  Lookup warm;
  while (!warm.seconds && Clock::now() - warm_started < kWarmUpLimit) warm = bare_lookup(io, searcher, object(0));
  if (!warm.seconds) {
    std::fprintf(stderr, "the asking node found no holder within %.0f s: %s\n", seconds_since(warm_started),
                 warm.why_not.c_str());
    return 1;
  }
  const double warm_up = seconds_since(warm_started);

  std::vector<double> bare, hub;
  for (int round = 0; round < kRounds; ++round) {
    // Each way goes first in every other round.
    const auto first = object(2 * round + 1), second = object(2 * round + 2);
    Lookup direct, through_hub;
    if (round % 2 == 0) {
      direct = bare_lookup(io, searcher, first);
      through_hub = hub_lookup(io, searcher, second);
    } else {
      through_hub = hub_lookup(io, searcher, first);
      direct = bare_lookup(io, searcher, second);
    }
    for (const auto& [way, lookup] : {std::pair{"bare lookup", &direct}, std::pair{"hub", &through_hub}}) {
      if (!lookup->seconds) {
        std::fprintf(stderr, "round %d: the %s found no provider: %s\n", round, way, lookup->why_not.c_str());
        return 1;
      }
    }
    bare.push_back(*direct.seconds);
    hub.push_back(*through_hub.seconds);
  }
  for (auto& node : nodes) node->task->stop();
  io.run_for(20ms);
  const double bare_ms = median(bare) * 1e3, hub_ms = median(hub) * 1e3;
  std::printf("%zu nodes, 3 holders, announcements found in %.1f s, asking node warm in %.1f s; %zu rounds\n", count,
              announced, warm_up, bare.size());
  std::printf("first provider: bare lookup %.2f ms, through the hub %.2f ms (medians; aim: ratio >= 0.9)\n", bare_ms,
              hub_ms);
  char figures[160];
  std::snprintf(figures, sizeof figures, "%.2f ms vs %.2f ms, %zu nodes", hub_ms, bare_ms, count);
  bench::summary_row("source_hub", "first provider, 3 of " + std::to_string(count) + " nodes", "bare provider lookup",
                     bare_ms / hub_ms, figures);
  return 0;
}
