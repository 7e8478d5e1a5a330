// What one SUBSCRIBE note costs the network task with the subscribers' table full: 4,000 fresh
// peer ids have each named 4 groups this node does not hold, and every note is one more such
// pair, pushing an older one out. Beside it, the reference: the same notes kept in a plain
// bounded table (a map of the pairs and a queue that forgets the oldest), which does the least
// any bounded table must. The last line gives the reference's time as a share of ours (aim:
// >= 0.2, a few map steps more than the least; a walk over the peers at each note is below
// 0.01).
#include <benchmark/benchmark.h>

#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "app/swarm_task/messages/group_topic_subscribers.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"

namespace {

using corvetail::app::swarm_task::GroupTopicSubscribers;
using corvetail::app::swarm_task::PairStanding;
using corvetail::p2p::PeerId;

constexpr std::size_t kFlooders = 4000;
constexpr std::size_t kGroupsEach = 4;
constexpr std::size_t kKept = 4096;

const std::vector<PeerId>& flooders() {
  static const std::vector<PeerId> peers = [] {
    std::vector<PeerId> made;
    for (std::size_t i = 0; i < kFlooders + 1024; ++i) made.push_back(PeerId::random());
    return made;
  }();
  return peers;
}

std::string made_up(std::size_t peer, std::size_t group) {
  return "falso-" + std::to_string(peer) + "-" + std::to_string(group);
}

class PlainBoundedTable {
 public:
  void note(const std::string& group_id, const PeerId& peer) {
    if (!heard_[group_id].try_emplace(peer, 0).second) return;
    order_.emplace_back(group_id, peer);
    if (order_.size() <= kKept) return;
    auto& [old_group, old_peer] = order_.front();
    auto group = heard_.find(old_group);
    group->second.erase(old_peer);
    if (group->second.empty()) heard_.erase(group);
    order_.pop_front();
  }

 private:
  std::map<std::string, std::map<PeerId, std::int64_t>> heard_;
  std::deque<std::pair<std::string, PeerId>> order_;
};

template <class Table, class Note>
void note_at_the_cap(benchmark::State& state, Note note) {
  Table table;
  const auto& peers = flooders();
  for (std::size_t p = 0; p < kFlooders; ++p) {
    for (std::size_t g = 0; g < kGroupsEach; ++g) note(table, made_up(p, g), peers[p]);
  }
  std::vector<std::string> groups;
  for (std::size_t i = 0; i < 1 << 16; ++i) groups.push_back(made_up(kFlooders + i, 0));
  std::size_t i = 0;
  for (auto _ : state) {
    note(table, groups[i % groups.size()], peers[kFlooders + i % 1024]);
    ++i;
  }
}

void BM_OurTable(benchmark::State& state) {
  note_at_the_cap<GroupTopicSubscribers>(state, [](GroupTopicSubscribers& table, const std::string& group,
                                                   const PeerId& peer) {
    benchmark::DoNotOptimize(table.note(group, peer, 0, PairStanding::Elsewhere));
  });
}
BENCHMARK(BM_OurTable);

void BM_PlainBoundedTable(benchmark::State& state) {
  note_at_the_cap<PlainBoundedTable>(state, [](PlainBoundedTable& table, const std::string& group, const PeerId& peer) {
    table.note(group, peer);
  });
}
BENCHMARK(BM_PlainBoundedTable);

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto ours = times.find("BM_OurTable");
    const auto reference = times.find("BM_PlainBoundedTable");
    if (ours == times.end() || reference == times.end() || ours->second <= 0) return;
    const double ratio = reference->second / ours->second;
    std::cout << "A SUBSCRIBE note with the table full of " << kFlooders << " fresh peers' pairs: " << ours->second
              << " ns ours, " << reference->second << " ns the plain bounded table; reference time / ours = " << ratio
              << "x (aim: >= 0.2)\n";
    corvetail::bench::summary_row("topic_subscribers", "note at the cap, 4,000 peers", "plain bounded table", ratio,
                                  std::to_string(ours->second) + " ns a note");
  });
}
