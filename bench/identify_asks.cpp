// What a connection's identify costs the network task in the withdrawal asks, while peer ids
// nobody knows connect 50 a second (a stranger making up ids costs nothing more): 50 groups held
// in a real store, each with 200 rows written by 20 members, and every identify a fresh peer id.
// Ours answers from the people book in memory. Beside it, the reference: the way this was done
// before, on the same store, reading it on the network task (the list of groups, then for each
// group the chat check and the member proofs). The last lines give the network task's time a
// second at 50 identifies a second both ways, and the reference's time as a multiple of ours
// (aim: >= 100; a store read a group is below 10).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/swarm_task/members/withdrawal_asks.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/manual_timer.hpp"
#include "support/scratch_store.hpp"

namespace {

using namespace corvetail;
using support::ScratchStore;

constexpr int kGroups = 50;
constexpr int kRowsEach = 200;
constexpr int kWritersEach = 20;
constexpr int kIdentifiesASecond = 50;
constexpr std::size_t kFreshIds = 1 << 14;

/// A store in a folder of its own, gone with it.
/// The node's store and what the network task holds beside it, the people book read.
struct Node {
  ScratchStore folder;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::pair<app::SwarmCommandSender, app::SwarmCommandReceiver> queue = p2p::channel<app::SwarmCommand>(64);
  app::swarm_task::SwarmTaskContext context;
  std::vector<p2p::PeerId> fresh;

  Node() {
    const auto& store = folder.store();
    for (int g = 0; g < kGroups; ++g) {
      core::Group group;
      group.id = "grupo-" + std::to_string(g);
      if (!core::upsert_group(*store, group)) std::abort();
      std::vector<Bytes> writers;
      for (int w = 0; w < kWritersEach; ++w) writers.push_back(p2p::PeerId::random().to_bytes());
      for (int r = 0; r < kRowsEach; ++r) {
        core::ChatMessage row;
        row.group_id = group.id;
        row.id = group.id + "-m" + std::to_string(r);
        row.sender_peer_id = writers[static_cast<std::size_t>(r % kWritersEach)];
        row.timestamp = 1'700'000'000 + r;
        row.text = "mensaje " + std::to_string(r);
        row.seal = Bytes(96, 7);
        if (!core::insert_message(*store, row)) std::abort();
      }
    }
    context.store = store;
    context.commands = queue.first;
    context.now_seconds = [] { return std::int64_t{1'700'001'000}; };
    context.group_people =
        app::swarm_task::GroupPeopleBook::over(store, {}, std::nullopt, context.now_seconds, timers);
    context.group_people->load_all(timers->now());
    for (std::size_t i = 0; i < kFreshIds; ++i) fresh.push_back(p2p::PeerId::random());
  }
};

Node& node() {
  static Node built;
  return built;
}

void BM_IdentifyFromTheBook(benchmark::State& state) {
  auto& n = node();
  std::size_t i = 0;
  for (auto _ : state) n.context.withdrawal_asks->ask_member(n.context, n.fresh[i++ % n.fresh.size()]);
  if (n.queue.second.try_recv()) state.SkipWithError("a stranger was asked");
}
BENCHMARK(BM_IdentifyFromTheBook);

// The network task's work for one identify before: the groups, and for each the chat check and
// the member test with the store's own proof.
void BM_IdentifyReadingTheStore(benchmark::State& state) {
  auto& n = node();
  const auto book = app::swarm_task::node_member_book(n.context);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& peer = n.fresh[i++ % n.fresh.size()];
    auto groups = core::list_all_groups(*n.context.store);
    if (!groups) {
      state.SkipWithError("list_all_groups failed");
      return;
    }
    std::size_t members = 0;
    for (const auto& group : *groups) {
      if (core::names_private_chat_or_unknown(*n.context.store, group.id)) continue;
      if (core::SignalMembers(*n.context.store, group.id, book).counts(peer.to_bytes())) ++members;
    }
    benchmark::DoNotOptimize(members);
  }
}
BENCHMARK(BM_IdentifyReadingTheStore);

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto ours = times.find("BM_IdentifyFromTheBook");
    const auto reference = times.find("BM_IdentifyReadingTheStore");
    if (ours == times.end() || reference == times.end() || ours->second <= 0) return;
    const double ratio = reference->second / ours->second;
    const double ours_ms = ours->second * kIdentifiesASecond / 1e6;
    const double reference_ms = reference->second * kIdentifiesASecond / 1e6;
    std::cout << "Fresh peer ids identifying " << kIdentifiesASecond << " a second with " << kGroups
              << " groups held: the network task spends " << ours_ms << " ms a second on them from the book, "
              << reference_ms << " ms reading the store; reference time / ours = " << ratio << "x (aim: >= 100)\n";
    corvetail::bench::summary_row("identify_asks", "identify of a fresh id, 50 groups", "store reads on the task",
                                  ratio,
                                  std::to_string(ours_ms) + " ms/s ours, " + std::to_string(reference_ms) +
                                      " ms/s before, at 50 ids/s");
  });
}
