// Set reconciliation of two stores of 1,000,000 items that differ by 0.1 %, 1 % and 10 %: a
// whole session, requester and responder in one process with the callers' caps of 256 KiB a
// message (rounds uncapped, so that each case runs to the end), the responder keeping the
// session's ids between requests as the reconciliation server does, beside the reference of sending
// every id: the requester's whole list in one message, decoded and merged by the responder,
// whose answer lists what the requester lacks; the reference's bytes count both messages, as
// ours count both directions.
// The summary gives, per case, the reference's bytes over ours and its time over ours, with
// the rounds, and our bytes over (differences x log2 of the set size), the aim being a small
// factor. Beside them, the id pass alone (one side's items hashed once under the session key,
// what each side of a session costs at least) against the same reference, and three devices
// reconciling with one responder at once, a round of each in turn, against three of the
// reference's exchanges: the ids the responder hashes per session (at best the items once) and
// what its memo keeps at the end, with 0.1 % and 1 % differing. Set RECON_BENCH_ITEMS to run
// other sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/recon/recon_engine.hpp"
#include "core/recon/recon_id_memo.hpp"

namespace {

using corvetail::Bytes;
using namespace corvetail::core;

std::size_t set_size() {
  const char* configured = std::getenv("RECON_BENCH_ITEMS");
  return configured != nullptr ? std::strtoull(configured, nullptr, 10) : 1'000'000;
}

struct Stores {
  std::vector<ReconItem> requester;
  std::vector<ReconItem> responder;
  std::size_t differing = 0;
};

// Message-like items: a millisecond stamp over a few days and a 16-byte random id. Every
// differing item is missing on one side, alternately.
Stores make_stores(std::size_t size, std::size_t per_million) {
  std::mt19937_64 random(per_million + 1);
  std::vector<ReconItem> all(size);
  for (auto& item : all) {
    item.stamp = 1'700'000'000'000 + random() % 300'000'000;
    item.id.resize(16);
    for (auto& byte : item.id) byte = static_cast<std::uint8_t>(random());
  }
  std::sort(all.begin(), all.end());
  Stores stores;
  std::bernoulli_distribution differs(static_cast<double>(per_million) / 1e6);
  for (auto& item : all) {
    if (!differs(random)) {
      stores.requester.push_back(item);
      stores.responder.push_back(std::move(item));
    } else {
      (stores.differing++ % 2 == 0 ? stores.requester : stores.responder).push_back(std::move(item));
    }
  }
  return stores;
}

const Stores& stores(std::size_t per_million) {
  static std::map<std::size_t, Stores> made;
  auto found = made.find(per_million);
  if (found == made.end()) found = made.emplace(per_million, make_stores(set_size(), per_million)).first;
  return found->second;
}

struct Figures {
  double bytes = 0;
  double rounds = 0;
  std::size_t differing = 0;
};
std::map<std::string, Figures> g_figures;

void fail(const char* what, const ReconError& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.display().c_str());
  std::abort();
}

/// One round of `session` with the responder, which takes its ids for `peer` from `memo` and
/// keeps them there again; the next request, none once the session is done.
std::optional<Bytes> one_round(ReconSession& session, const Stores& s, ReconIdMemo& memo, const Bytes& peer,
                               const Bytes& request, const ReconLimits& limits) {
  ReconIdIndex ids = memo.take(peer, session.key());
  auto reply = respond(s.responder, ids, true, request, limits);
  memo.keep(peer, std::move(ids));
  if (!reply) fail("respond", reply.error());
  auto next = session.handle_reply(s.requester, *reply);
  if (!next) fail("handle_reply", next.error());
  return std::move(*next);
}

void BM_Reconcile(benchmark::State& state) {
  const Stores& s = stores(static_cast<std::size_t>(state.range(0)));
  const ReconLimits limits{262'144, 262'144, 100'000};
  const ReconKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    auto session = *ReconSession::create(key, limits, true);
    ReconIdMemo responder_ids;
    const Bytes peer{1};
    auto first = session.start_session(s.requester);
    if (!first) fail("start", first.error());
    std::optional<Bytes> request = std::move(*first);
    while (request) request = one_round(session, s, responder_ids, peer, *request, limits);
    if (session.need().size() + session.peer_lacks().size() != s.differing) std::abort();
    const double bytes = static_cast<double>(session.bytes_sent() + session.bytes_received());
    state.counters["bytes"] = bytes;
    state.counters["rounds"] = session.rounds();
    g_figures["ours/" + std::to_string(state.range(0))] = {bytes, static_cast<double>(session.rounds()), s.differing};
  }
}

void BM_SendEveryId(benchmark::State& state) {
  const Stores& s = stores(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const Bytes message = encode_range_set({ReconRange::listing(ReconBound::infinity(), s.requester)});
    auto received = decode_range_set(message);
    if (!received) fail("decode", received.error());
    const auto& theirs = received->front().items;
    std::vector<ReconItem> only_theirs, only_mine;
    std::set_difference(theirs.begin(), theirs.end(), s.responder.begin(), s.responder.end(),
                        std::back_inserter(only_theirs));
    std::set_difference(s.responder.begin(), s.responder.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(only_mine));
    if (only_theirs.size() + only_mine.size() != s.differing) std::abort();
    const Bytes answer = encode_range_set({ReconRange::listing(ReconBound::infinity(), only_mine)});
    const double bytes = static_cast<double>(message.size() + answer.size());
    benchmark::DoNotOptimize(answer.data());
    state.counters["bytes"] = bytes;
    g_figures["every/" + std::to_string(state.range(0))] = {bytes, 1, s.differing};
  }
}

std::uint64_t g_responder_ids = 0;

ReconItemId counted_item_id(const ReconKey& key, const ReconItem& item) {
  ++g_responder_ids;
  return recon_item_id(key, item);
}

struct Lockstep {
  double ids_per_session = 0;
  double kept_bytes = 0;
};
std::map<std::string, Lockstep> g_lockstep;

void BM_ThreeAtOnce(benchmark::State& state) {
  const Stores& s = stores(static_cast<std::size_t>(state.range(0)));
  const ReconLimits limits{262'144, 262'144, 100'000};
  constexpr std::size_t kDevices = 3;
  for (auto _ : state) {
    ReconIdMemo responder_ids(kReconIdMemoItems, counted_item_id);
    std::vector<ReconSession> sessions;
    std::vector<std::optional<Bytes>> requests;
    for (std::uint8_t device = 1; device <= kDevices; ++device) {
      ReconKey key{};
      key.fill(device);
      sessions.push_back(*ReconSession::create(key, limits, true));
      auto first = sessions.back().start_session(s.requester);
      if (!first) fail("start", first.error());
      requests.push_back(std::move(*first));
    }
    g_responder_ids = 0;
    for (bool pending = true; pending;) {
      pending = false;
      for (std::size_t i = 0; i < kDevices; ++i) {
        if (!requests[i]) continue;
        const Bytes peer{static_cast<std::uint8_t>(i)};
        requests[i] = one_round(sessions[i], s, responder_ids, peer, *requests[i], limits);
        pending = pending || requests[i].has_value();
      }
    }
    for (const auto& session : sessions) {
      if (session.need().size() + session.peer_lacks().size() != s.differing) std::abort();
    }
    const Lockstep figures{static_cast<double>(g_responder_ids) / kDevices, static_cast<double>(responder_ids.kept_bytes())};
    g_lockstep[std::to_string(state.range(0))] = figures;
    state.counters["ids_per_session"] = figures.ids_per_session;
    state.counters["kept_bytes"] = figures.kept_bytes;
  }
}

void BM_IdPass(benchmark::State& state) {
  const Stores& s = stores(static_cast<std::size_t>(state.range(0)));
  const ReconKey key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    ReconIdIndex ids(key, recon_item_id);
    ids.prepare(s.responder, ReconRun{0, s.responder.size()});
    benchmark::DoNotOptimize(ids.sum(0, s.responder.size()));
  }
}

// 1,000 per million is 0.1 %.
BENCHMARK(BM_SendEveryId)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reconcile)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdPass)->Arg(1'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeAtOnce)->Arg(1'000)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void summary(const corvetail::bench::BenchTimes& times) {
  const double size = static_cast<double>(set_size());
  for (const char* arg : {"1000", "10000", "100000"}) {
    const std::string ours = std::string("BM_Reconcile/") + arg + "/iterations:1";
    const std::string reference = std::string("BM_SendEveryId/") + arg + "/iterations:1";
    if (!times.count(ours) || !times.count(reference)) continue;
    const Figures& f = g_figures[std::string("ours/") + arg];
    const Figures& every = g_figures[std::string("every/") + arg];
    const std::string share = arg == std::string("1000") ? "0.1 %" : arg == std::string("10000") ? "1 %" : "10 %";
    char figures[200];
    std::snprintf(figures, sizeof figures, "%.0f bytes in %.0f rounds; %.1f bytes per difference x log2 n",
                  f.bytes, f.rounds, f.bytes / (static_cast<double>(f.differing) * std::log2(size)));
    corvetail::bench::summary_row("recon", share + " differing: bytes", "sending every id", every.bytes / f.bytes,
                                  figures);
    corvetail::bench::summary_row("recon", share + " differing: time", "sending every id",
                                  times.at(reference) / times.at(ours));
  }
  const std::string pass = "BM_IdPass/1000/iterations:1";
  const std::string reference = "BM_SendEveryId/1000/iterations:1";
  if (times.count(pass) && times.count(reference)) {
    corvetail::bench::summary_row("recon", "id pass of one side alone", "sending every id", times.at(reference) / times.at(pass));
  }
  for (const char* arg : {"1000", "10000"}) {
    const std::string at_once = std::string("BM_ThreeAtOnce/") + arg + "/iterations:1";
    const std::string every = std::string("BM_SendEveryId/") + arg + "/iterations:1";
    if (!times.count(at_once) || !times.count(every)) continue;
    const Lockstep& f = g_lockstep[arg];
    const std::string share = arg == std::string("1000") ? "0.1 %" : "1 %";
    char figures[200];
    const double items = static_cast<double>(stores(std::stoul(arg)).responder.size());
    std::snprintf(figures, sizeof figures, "%.2f M ids hashed per session (%.2f x the items), %.0f MB kept, %.0f ms",
                  f.ids_per_session / 1e6, f.ids_per_session / items, f.kept_bytes / 1e6, times.at(at_once));
    corvetail::bench::summary_row("recon", "three devices at once, " + share + " differing: time",
                                  "sending every id, three times", 3 * times.at(every) / times.at(at_once), figures);
  }
}

}  // namespace

int main(int argc, char** argv) { return corvetail::bench::run_with_ratios(argc, argv, summary); }
