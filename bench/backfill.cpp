// History backfill over the full stack on loopback: node B fills in 100,000 messages of one
// group from node A, page by page (A prepares each page from its store, B checks and saves each
// page in one transaction). The messages are as a group's travel: each sealed with the group's
// key and signed by its author, so B checks two signatures a row and opens its body; B's saver
// spreads a page's checks over the blocking pool, as the program's does.
//   BM_Backfill:        B's whole fill, messages per second. B is a device of A's account, so
//                       its pages are the largest A serves. The politeness pauses between pages
//                       run on a hand-driven clock and cost nothing here: what is measured is
//                       the work of serving, carrying, checking and storing.
//   BM_StoreInsertOnly: the reference, in the same run: the same rows (as they travel) inserted
//                       into a fresh store in one transaction, with the store alone.
// The last line gives the fill's rate as a ratio of the reference's.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "app/runtime/runtime.hpp"
#include "app/swarm_task/history/history_exchange.hpp"
#include "app/swarm_task/history/history_saver.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/util/hex.hpp"

namespace {

using namespace corvetail;
using app::swarm_task::HistoryExchange;
using app::swarm_task::HistoryExchangeSetup;
using examples::SwarmNode;

constexpr std::int64_t kMessages = 100'000;
constexpr const char* kGroup = "g-bench";

struct Workload {
  p2p::Keypair author = p2p::Keypair::generate_ed25519();
  core::GroupKeyBytes key{};
  std::vector<core::ChatMessage> rows;  // sealed and signed, as they travel
};

core::ChatMessage bench_row(const Workload& w, std::int64_t n) {
  core::ChatMessage m;
  m.group_id = kGroup;
  m.id = "m" + std::to_string(n);
  m.sender_peer_id = p2p::PeerId::from_public_key(w.author.public_key()).to_bytes();
  m.sender_name = "bench";
  m.timestamp = 1'600'000'000 + n / 4;
  m.text = "mensaje de prueba número " + std::to_string(n);
  auto sealed = core::seal_group_row(m, w.key, w.author, false);
  if (!sealed) std::abort();
  return std::move(*sealed);
}

// Sealing 100,000 rows takes a while on one thread; the setup is not what is measured.
Workload bench_workload() {
  Workload w;
  for (std::size_t i = 0; i < w.key.size(); ++i) w.key[i] = static_cast<std::uint8_t>(0x30 + i);
  w.rows.resize(kMessages);
  const auto threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> sealers;
  for (unsigned t = 0; t < threads; ++t) {
    sealers.emplace_back([&w, t, threads] {
      for (std::int64_t i = t; i < kMessages; i += threads) w.rows[i] = bench_row(w, i);
    });
  }
  for (auto& sealer : sealers) sealer.join();
  return w;
}

const Workload& shared_workload() {
  static const auto* workload = new Workload(bench_workload());
  return *workload;
}

bool insert_in_one_transaction(core::SqliteStore& store, const std::vector<core::ChatMessage>& rows) {
  auto writer = store.lock_writer();
  auto done = core::in_transaction(*writer, core::TransactionKind::Immediate, [&](core::Connection& c) -> Result<void> {
    for (const auto& row : rows) {
      if (auto stored = core::insert_message_locked(store, c, row, core::InsertOrigin::OtherPeer); !stored) {
        return tl::unexpected(stored.error());
      }
    }
    return {};
  });
  return done.has_value();
}

std::unique_ptr<HistoryExchange> exchange_for(SwarmNode& node, const p2p::PeerId& sibling,
                                              std::shared_ptr<p2p::ManualTimerSource> clock) {
  HistoryExchangeSetup setup;
  setup.serving.store = node.participant.store;
  setup.serving.timers = clock;
  setup.serving.permit = core::PreparationPermit::create([](std::function<void()> job) { job(); });
  const auto account = *node.id;
  setup.facts = core::RequesterFacts{.is_sibling = [sibling](const p2p::PeerId& p) { return p == sibling; },
                                     .is_nerve = [](const p2p::PeerId&) { return false; },
                                     .is_bootstrap = [](const p2p::PeerId&) { return false; },
                                     .account_of = [sibling, account](const p2p::PeerId& p, std::uint64_t) {
                                       return p == sibling ? account : p;
                                     },
                                     .own_account = account,
                                     .own_peer = *node.id,
                                     .is_member = [](const p2p::PeerId&, std::string_view) { return false; },
                                     .proves_member = {}};
  setup.now_unix = [] { return std::uint64_t{1'700'000'000}; };
  return std::make_unique<HistoryExchange>(std::move(setup));
}

// B's fill from A, over a connection made for it.
bool run_fill(const Workload& w, double& seconds) {
  examples::LoopbackDialing loopback;
  asio::io_context io;
  const auto key = examples::example_network_key(0x77);
  SwarmNode a, b;
  if (!a.start(io, key) || !b.start(io, key)) return false;
  for (auto* node : {&a, &b}) {
    core::Group group;
    group.id = kGroup;
    group.name = kGroup;
    if (!core::upsert_group(*node->participant.store, group)) return false;
    if (!core::upsert_group_key(*node->participant.store, kGroup, hex_encode(w.key), 1)) return false;
  }
  if (!insert_in_one_transaction(*a.participant.store, w.rows)) return false;
  if (!examples::connect(io, b, a)) return false;
  auto clock = std::make_shared<p2p::ManualTimerSource>();
  auto serving = exchange_for(a, *b.id, clock);
  auto filling = exchange_for(b, *a.id, clock);
  // B's saver stores in place when polled; its pages go back to B's exchange.
  std::deque<app::SavedPage> saved;
  app::swarm_task::HistorySaverSetup saving;
  saving.store = b.participant.store;
  saving.timers = clock;
  saving.is_own_account = [sibling = *a.id](const p2p::PeerId& p) { return p == sibling; };
  saving.deliver = [&saved](app::SavedPage page) { saved.push_back(std::move(page)); };
  saving.check_pool = app::spawn_blocking;
  auto saver = std::move(*app::swarm_task::install_history_saver(filling->setup().saves, std::move(saving)));
  p2p::CountingWaker waker;
  const std::vector<p2p::PeerId> sources = {*a.id};
  auto pump = [&](SwarmNode& node, HistoryExchange& exchange) {
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      if (auto* history = std::get_if<core::NodeBehaviourEvent::HistorySync>(&event.value)) {
        exchange.handle_event(history->event);
      }
    }
    exchange.tick(clock->now(), node.swarm->behaviour().history_sync(), [&](const std::string&) { return sources; });
  };
  auto save = [&] {
    auto cx = waker.context();
    (void)saver->poll(cx);
    for (; !saved.empty(); saved.pop_front()) filling->take_saved(std::move(saved.front()));
  };
  const auto started = std::chrono::steady_clock::now();
  filling->start_backfill(kGroup, core::backfill_reason::FillFromScratch{});
  const bool done = examples::drive_until(
      io, {&a, &b},
      [&] {
        pump(a, *serving);
        pump(b, *filling);
        save();
        if (!filling->awaiting_answers()) {
          if (auto next = filling->next_deadline(); next && *next > clock->now()) clock->advance(*next - clock->now());
        }
        return filling->finished(kGroup).has_value();
      },
      std::chrono::minutes(10));
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto count = core::count_group_messages(*b.participant.store, kGroup);
  // Opened, so both signatures were checked: a row kept sealed would have skipped the inner one.
  auto last = core::get_message(*b.participant.store, kGroup, "m" + std::to_string(kMessages - 1));
  return done && filling->finished(kGroup) == core::BackfillOutcome::Done && count &&
         *count == static_cast<std::uint64_t>(kMessages) && last && *last && !(*last)->text.empty();
}

void BM_Backfill(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = 0;
    if (!run_fill(shared_workload(), seconds)) {
      state.SkipWithError("the fill did not bring every message");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Backfill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_StoreInsertOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    examples::NodeFolder folder;
    auto store = core::open_store(folder.path() / "store");
    state.ResumeTiming();
    if (!store || !insert_in_one_transaction(**store, shared_workload().rows)) {
      state.SkipWithError("the reference insert failed");
      return;
    }
  }
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(kMessages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StoreInsertOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto fill = times.find("BM_Backfill/iterations:1/manual_time");
    const auto reference = times.find("BM_StoreInsertOnly/iterations:1");
    if (fill == times.end() || reference == times.end() || fill->second <= 0) return;
    const double ratio = reference->second / fill->second;
    std::printf("backfill rate / one-transaction store insert rate: %.3f\n", ratio);
    corvetail::bench::summary_row("backfill", "messages per second, 100,000 over loopback",
                                  "the same rows inserted in one transaction", ratio);
  });
}
