// What a row stored in a group costs the member count when 10,000 of the group's people left (a
// key holder proving the key under ids it makes up, and leaving under each, gets there within
// days): the weighing of its writer against the leaves held, which every row from the topic or a
// page, and every proof checked, runs. Beside it, the reference: the same weighing in a group where
// nobody left; and the walk over everyone who left, which each row, proof and page ran before it
// was asked about its own signer alone (a lookup this node asks for still runs it). The last lines
// give the reference's time as a share of ours (aim: >= 0.5: the crowd of leavers costs a row
// nothing) and of the walk's.
#include <benchmark/benchmark.h>

#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/messaging/member_leave_standing.hpp"
#include "core/records/chat_message.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/identity/peer_id.hpp"
#include "support/scratch_store.hpp"

namespace {

using namespace corvetail;

constexpr int kLeavers = 10'000;
constexpr std::int64_t kNow = 1'800'000'000;
constexpr const char* kCrowded = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kQuiet = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// A group without a key, whose rows travel in the clear: the writer's rows prove it a member.
void add_group(core::SqliteStore& store, const std::string& id, const p2p::PeerId& writer) {
  core::Group group;
  group.id = id;
  if (!core::upsert_group(store, group)) std::abort();
  if (!core::record_group_members(store, id, {{writer.to_base58(), true}}, kNow - 3600)) std::abort();
  for (int n = 0; n < 20; ++n) {
    core::ChatMessage row;
    row.group_id = id;
    row.id = id + "-" + std::to_string(n);
    row.sender_peer_id = writer.to_bytes();
    row.timestamp = kNow - 3600 + n;
    row.seal = Bytes(103, 1);
    row.text = "hola";
    if (!core::insert_message(store, row)) std::abort();
  }
}

struct Groups {
  Groups() {
    add_group(*scratch, kCrowded, writer);
    add_group(*scratch, kQuiet, writer);
    std::vector<std::string> leavers;
    std::vector<core::DeleteGroupSignal> leaves;
    for (int n = 0; n < kLeavers; ++n) {
      const auto key = p2p::Keypair::generate_ed25519();
      leavers.push_back(p2p::PeerId::from_public_key(key.public_key()).to_base58());
      if (n < core::kMemberLeavesKept) leaves.push_back(core::signed_member_leave(key, kCrowded, kNow - 600));
    }
    if (!core::record_group_members_left(*scratch, kCrowded, leavers, kNow - 600)) std::abort();
    if (!core::keep_member_leaves(*scratch, leaves, kNow)) std::abort();
  }
  support::ScratchStore scratch;
  const p2p::PeerId writer = p2p::PeerId::random();
};

Groups& groups() {
  static Groups made;
  return made;
}

void weigh_the_writer(benchmark::State& state, const char* group_id) {
  auto& held = groups();
  const std::string signer = held.writer.to_base58();
  for (auto _ : state) {
    auto back = core::count_leavers_back(*held.scratch, group_id, {}, std::span(&signer, 1));
    if (!back) state.SkipWithError(back.error().message.c_str());
    benchmark::DoNotOptimize(back);
  }
}

void BM_RowAmong10000Leavers(benchmark::State& state) { weigh_the_writer(state, kCrowded); }
BENCHMARK(BM_RowAmong10000Leavers);

void BM_RowWhereNobodyLeft(benchmark::State& state) { weigh_the_writer(state, kQuiet); }
BENCHMARK(BM_RowWhereNobodyLeft);

void BM_Every10000LeaversWeighed(benchmark::State& state) {
  auto& held = groups();
  for (auto _ : state) {
    auto back = core::count_every_leaver_back(*held.scratch, kCrowded, {});
    if (!back) state.SkipWithError(back.error().message.c_str());
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_Every10000LeaversWeighed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_with_ratios(argc, argv, [](const bench::BenchTimes& times) {
    const auto ours = times.find("BM_RowAmong10000Leavers");
    const auto reference = times.find("BM_RowWhereNobodyLeft");
    const auto walk = times.find("BM_Every10000LeaversWeighed");
    if (ours == times.end() || reference == times.end() || walk == times.end() || ours->second <= 0) return;
    const double ratio = reference->second / ours->second;
    std::cout << "A row's writer weighed against the leaves of a group that 10,000 left: " << ours->second
              << " ns, where nobody left " << reference->second << " ns; reference time / ours = " << ratio
              << "x (aim: >= 0.5); the walk over all of them each row took before: " << walk->second
              << " ms, reference time / that = " << reference->second / (walk->second * 1e6) << "x\n";
    bench::summary_row("member_leavers", "a row among 10,000 leavers", "a row where nobody left", ratio,
                       std::to_string(ours->second) + " ns a row");
  });
}
