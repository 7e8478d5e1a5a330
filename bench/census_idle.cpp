// What the replication census costs a node whose pieces are all backed up: 20,000 own pieces
// with three copies each and no re-check due, 1,024 Lethe nodes in the registry. A minute of
// passes (12, one every 5 s) does what the loop does each tick: copy the watchlist, the disk
// readings and the registry, then run the pass, which must send nothing. The figure is the
// CPU time of those 12 passes as a share of the 60 s they stand for (aim: < 1 %).
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "app/roles/replication_pass.hpp"
#include "app/state/network/lethe_registry.hpp"
#include "core/media/lethe_registry.hpp"
#include "p2p/core/counting_waker.hpp"

namespace {

using namespace corvetail;
using namespace std::chrono_literals;

constexpr int kPieces = 20'000;
constexpr int kLethes = 1024;
constexpr int kPassesPerMinute = 12;

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string census_piece_id(int n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n);
  return text;
}

}  // namespace

int main() {
  app::ReplicationCells cells;
  app::ConfirmedCopies census;
  app::roles::CensusMemory memory;
  const auto start = p2p::Instant{} + 100'000s;
  auto registry = std::make_shared<app::swarm_task::LetheRegistry>();
  std::vector<p2p::PeerId> lethes;
  for (int n = 0; n < kLethes; ++n) lethes.push_back(p2p::PeerId::random());
  registry->use([&](app::swarm_task::LetheRegistry& held) {
    for (const auto& peer : lethes) {
      held.upsert({peer, {""}, 0, 100, 10, {"/ip4/192.0.2.1/tcp/4001/p2p/" + peer.to_base58()}, 1'800'000'000,
                   core::LetheReachability::Open},
                  1'800'000'000);
    }
  });
  std::vector<app::WatchedPiece> built;
  for (int n = 0; n < kPieces; ++n) {
    const auto cid = census_piece_id(n);
    built.push_back({cid, "image/jpeg", 100'000, true});
    cells.presence->note_found(cid, 100'000, start);
    for (int copy = 0; copy < 3; ++copy) census.insert(lethes[static_cast<std::size_t>((n + copy) % kLethes)], cid);
    memory.last_scheduled[cid] = start;
  }
  cells.watchlist->merge(built);

  std::size_t exchanges_made = 0;
  app::roles::CensusExchanges exchanges{
      [&](p2p::PeerId, std::vector<std::string>) {
        ++exchanges_made;
        return p2p::ready_future(std::optional<Bytes>());
      },
      [&](app::roles::PushJob) {
        ++exchanges_made;
        return p2p::ready_future(app::roles::PushResult::Skipped);
      },
      [](const p2p::PeerId&) {},
      [&](p2p::PeerId, std::string, std::uint64_t) {
        ++exchanges_made;
        return p2p::ready_future(app::roles::CopyCheck::Shown);
      },
      [&](p2p::PeerId, std::string) {
        ++exchanges_made;
        return p2p::ready_future(app::roles::LengthGiven(tl::unexpected(app::CopyCheck::Unanswered)));
      },
      [&](p2p::PeerId, std::string, std::uint64_t, std::uint32_t) {
        ++exchanges_made;
        return p2p::ready_future(app::roles::RangeGiven(tl::unexpected(app::CopyCheck::Unanswered)));
      },
      [&] { return start; }};
  p2p::CountingWaker waker;
  auto cx = waker.context();
  const double cpu_before = process_cpu_seconds();
  for (int pass = 0; pass < kPassesPerMinute; ++pass) {
    auto watchlist = cells.watchlist->copy();
    auto on_disk = cells.presence->bytes_on_disk();
    std::vector<core::LethePeer> peers;
    registry->use([&](app::swarm_task::LetheRegistry& held) { peers = held.entries(); });
    app::roles::PassInputs inputs{std::move(watchlist), std::move(on_disk),
                                  [&peers](std::string_view cid) {
                                    std::vector<p2p::PeerId> chosen;
                                    for (const auto& holder : core::pick_lethe_holders(cid, peers, 1'800'000'000)) {
                                      chosen.push_back(holder.peer_id);
                                    }
                                    return chosen;
                                  },
                                  false,
                                  start + pass * 5s,
                                  {},
                                  // Every piece is here: none was freed for a node's signature to stand for.
                                  [](std::string_view) { return std::map<p2p::PeerId, std::uint64_t>{}; }};
    auto running = app::roles::run_replication_pass(memory, census, std::move(inputs), exchanges);
    if (running.poll(cx).is_pending()) {
      std::fprintf(stderr, "a pass with nothing due waited on the network\n");
      return EXIT_FAILURE;
    }
  }
  const double cpu = process_cpu_seconds() - cpu_before;
  std::printf("census_idle: %d pieces at target, %d Lethe nodes, %d passes: %.1f ms of CPU for 60 s = %.3f %% (aim < 1 %%)\n",
              kPieces, kLethes, kPassesPerMinute, cpu * 1e3, cpu / 60.0 * 100.0);
  if (exchanges_made != 0) {
    std::fprintf(stderr, "an idle census sent %zu requests\n", exchanges_made);
    return EXIT_FAILURE;
  }
  return cpu / 60.0 < 0.01 ? EXIT_SUCCESS : EXIT_FAILURE;
}
