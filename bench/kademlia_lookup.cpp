// Closest-peers lookups over 1,000 in-process routing tables, answers given at once, beside the
// reference of sorting all 1,000 keys by distance to the same target. The summary gives the
// lookup time as a multiple of the sort, the messages and rounds per lookup (median, p99) and
// the share of the true 20 closest that lookups return.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "p2p/protocols/kad/closest_peers_lookup.hpp"
#include "p2p/protocols/kad/routing_table.hpp"

namespace {

using namespace corvetail::p2p;
using namespace corvetail::p2p::kad;

// The one instant given to every insert, table read and lookup step, so no time passes during a
// lookup and none of its requests can age.
const Instant kNow = Instant{} + std::chrono::hours(1);
constexpr std::size_t kNodes = 1000;
// Used both as the number of keys asked of each table and as the size of the true set that results
// are held against.
constexpr std::size_t kK = 20;

struct Network {
  std::vector<TableKey<PeerId>> keys;
  std::map<PeerId, RoutingTable> tables;
  // The fixed seed repeats the sequence of targets and askers, but not the peer ids, which come
  // from PeerId::random(); message counts can thus differ between runs.
  std::mt19937 rng{11};

  Network() {
    for (std::size_t i = 0; i < kNodes; ++i) keys.push_back(kbucket_key_of_peer(PeerId::random()));
    const Addresses address(*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"));
    for (const auto& key : keys) {
      auto& table = tables.try_emplace(key.source, key, RoutingConfig{}).first->second;
      // Every table is offered all 1,000 keys, a million inserts in total, and keeps what its own
      // rules admit.
      for (const auto& other : keys) table.insert(other, address, LinkStatus::Connected, kNow);
    }
  }

  KeyHash random_target() {
    KeyHash target;
    for (auto& byte : target) byte = static_cast<std::uint8_t>(rng());
    return target;
  }
};

Network& network() {
  static Network instance;
  return instance;
}

// Gathered over every call of BM_Lookup, including the short ones the benchmark library makes to
// choose its iteration count. The vectors get one entry per lookup; the two counters are sums.
struct LookupStats {
  std::vector<double> messages;
  std::vector<double> rounds;
  std::size_t found_true = 0;
  std::size_t expected = 0;
};
LookupStats stats;

// The exact answer by brute force, which is also the work BM_SortAllKeys times. The asker is left
// out because run_lookup drops it from the answers too.
std::vector<PeerId> true_closest(const Network& net, const PeerId& asker, const KeyHash& target) {
  std::vector<const TableKey<PeerId>*> others;
  for (const auto& key : net.keys) {
    if (key.source != asker) others.push_back(&key);
  }
  // Only the first 20 of the 999 pointers need to be in order, so a partial sort is enough. It
  // needs at least kK other nodes.
  std::partial_sort(others.begin(), others.begin() + kK, others.end(), [&](const auto* a, const auto* b) {
    return hash_distance(a->hash, target) < hash_distance(b->hash, target);
  });
  std::vector<PeerId> out;
  for (std::size_t i = 0; i < kK; ++i) out.push_back(others[i]->source);
  return out;
}

// One lookup; a round is one batch of requests sent together and then all answered.
std::vector<PeerId> run_lookup(Network& net, const PeerId& from, const KeyHash& target, std::size_t& messages,
                               std::size_t& rounds) {
  // The walk starts from what the asker's own table knows; everything further comes from the
  // answers.
  ClosestPeersLookup walk({}, target, net.tables.at(from).closest_keys(target, kK, kNow));
  for (;;) {
    std::vector<PeerId> batch;
    LookupStep step = walk.next(kNow);
    // Takes every contact the walk will allow before any is answered, as parallel requests would
    // go out. A batch of three adds three messages but one round.
    while (step.kind == LookupStep::Kind::Contact) {
      batch.push_back(*step.peer);
      step = walk.next(kNow);
    }
    // All earlier requests have been answered by now, so a walk that offers no contact has nothing
    // left to wait for.
    if (batch.empty()) break;
    ++rounds;
    for (const auto& peer : batch) {
      ++messages;
      std::vector<PeerId> closer;
      for (auto& key : net.tables.at(peer).closest_keys(target, kK, kNow)) {
        // Other tables may name the asker; without this the walk could contact the node it runs
        // on.
        if (key.source != from) closer.push_back(key.source);
      }
      walk.on_success(peer, closer);
    }
  }
  return std::move(walk).into_result();
}

void BM_Lookup(benchmark::State& state) {
  Network& net = network();
  for (auto _ : state) {
    const KeyHash target = net.random_target();
    const PeerId& from = net.keys[net.rng() % kNodes].source;
    std::size_t messages = 0, rounds = 0;
    auto found = run_lookup(net, from, target, messages, rounds);
    benchmark::DoNotOptimize(found);
    // Bookkeeping and the brute-force check stay off the clock; the check is itself the
    // reference's work and would distort the lookup time.
    state.PauseTiming();
    stats.messages.push_back(static_cast<double>(messages));
    stats.rounds.push_back(static_cast<double>(rounds));
    const auto expected = true_closest(net, from, target);
    // Counts by membership, not by position: a lookup that finds 19 of the 20 adds 19 here and 20
    // to expected.
    for (const auto& peer : found) stats.found_true += std::count(expected.begin(), expected.end(), peer);
    stats.expected += expected.size();
    state.ResumeTiming();
  }
  state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Lookup);

void BM_SortAllKeys(benchmark::State& state) {
  Network& net = network();
  for (auto _ : state) {
    // Drawing the target is timed here as it is in BM_Lookup, so both carry that small cost.
    const KeyHash target = net.random_target();
    benchmark::DoNotOptimize(true_closest(net, net.keys[0].source, target));
  }
}
BENCHMARK(BM_SortAllKeys);

// Takes a copy, so sorting leaves the gathered stats as they were. The index is rounded down: with
// 10 values, 0.99 gives 8.91 and so the ninth smallest.
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double found_share() {
  // With no lookup recorded the share is 0, not 0 divided by 0.
  return stats.expected == 0 ? 0.0 : static_cast<double>(stats.found_true) / static_cast<double>(stats.expected);
}

}  // namespace

int main(int argc, char** argv) {
  network();  // built once, outside the timings
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    // at() throws on a missing name, so this report needs both benchmarks to have run.
    const double lookup = times.at("BM_Lookup");
    const double sort = times.at("BM_SortAllKeys");
    std::cout << "lookup / sort of all keys: " << lookup / sort << "x\n"
              << "messages per lookup: median " << percentile(stats.messages, 0.5) << ", p99 "
              << percentile(stats.messages, 0.99) << "\n"
              << "rounds per lookup: median " << percentile(stats.rounds, 0.5) << ", p99 "
              << percentile(stats.rounds, 0.99) << "\n"
              << "share of the true " << kK << " closest found: " << found_share() << "\n";
    char figures[120];
    std::snprintf(figures, sizeof figures, "%.0f vs %.0f us; median %.0f messages; %.0f %% of the true closest",
                  lookup / 1e3, sort / 1e3, percentile(stats.messages, 0.5), found_share() * 100);  // times in ns
    // The summary takes the inverse of the ratio printed above: a lookup of 200 us against a sort
    // of 50 us prints 4x and is summed up as 0.25.
    corvetail::bench::summary_row("kademlia_lookup", "closest-peers lookup", "sorting all keys", sort / lookup,
                                  figures);
  });
}
