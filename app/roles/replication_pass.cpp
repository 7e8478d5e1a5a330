#include "app/roles/replication_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/roles/backup_watchlist.hpp"
#include "app/roles/bounded_runs.hpp"
#include "app/program/log_text.hpp"
#include "core/crypto/media_object.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPassRunsAtOnce = 10;
constexpr auto kOwnRecheck = 7200s;
constexpr auto kOtherRecheck = 21600s;
constexpr auto kInFlightLife = 180s;
constexpr auto kFailedPushHold = 30s;
constexpr std::size_t kPushesPerNodeMax = 96;
constexpr std::uint64_t kStartDelaySpan = 180;

struct PieceFacts {
  std::uint64_t size = 0;
  std::string mime;
  bool own = false;
};

struct PushCandidate {
  std::string cid;
  p2p::PeerId peer;
  std::size_t replicas = 0;
  PieceFacts facts;
};

using Batches = std::map<p2p::PeerId, std::vector<std::string>>;

struct Selection {
  Batches probes;
  /// The counted copies whose re-check is due, and the stored ones not shown yet.
  Batches verifies;
  /// The pieces looked at whose file is not whole here: no range of them can be tested.
  std::set<std::string> gone;
  /// The probes of nodes about gone pieces they signed for, with the attestation each is on.
  std::map<CopyPair, std::uint64_t> gone_asks;
};

struct ProbeOutcome {
  p2p::PeerId peer;
  std::vector<std::string> cids;
  std::optional<Bytes> answer;
};

/// A node's yes for a piece, before it has shown the copy.
struct Claim {
  p2p::PeerId peer;
  std::string cid;
};

/// A claim with what its test came to; none when it was not tested, its node having failed a
/// test of the pass already.
struct TestedClaim {
  Claim claim;
  std::optional<CopyCheck> check;
};

/// What the pass learnt of the nodes from their tests.
struct PassVerdicts {
  /// Could not show a copy they claimed.
  std::set<p2p::PeerId> caught;
  /// Left a test unanswered.
  std::set<p2p::PeerId> silent;
  /// Failed a test of this pass: asked nothing more in it.
  bool failed(const p2p::PeerId& peer) const { return caught.contains(peer) || silent.contains(peer); }
};

bool left_out(const CensusMemory& memory, const p2p::PeerId& peer, p2p::Instant now) {
  const auto caught = memory.caught_at.find(peer);
  if (caught != memory.caught_at.end() && now - caught->second < kRefutedHold) return true;
  const auto silent = memory.silences.find(peer);
  return silent != memory.silences.end() && now - silent->second.last < kSilenceHold;
}

// The claims of the nodes in turn (one of each, then the next of each), so that one node's
// claims do not take every slot of the tests going at once.
std::vector<Claim> in_turns(std::vector<Claim> claims) {
  const auto count = claims.size();
  std::map<p2p::PeerId, std::vector<Claim>> by_peer;
  for (auto& claim : claims) by_peer[claim.peer].push_back(std::move(claim));
  std::vector<Claim> turns;
  for (std::size_t round = 0; turns.size() < count; ++round) {
    for (auto& [peer, own] : by_peer) {
      if (round < own.size()) turns.push_back(std::move(own[round]));
    }
  }
  return turns;
}

// Each claim put to the test, at most ten at once, the nodes in turn; the claims with their
// outcomes, as they come. A test starts only while its node has failed none of this pass, so
// a node that answers nothing holds the pass for one time limit, however many it claims.
p2p::Task<std::vector<TestedClaim>> test_claims(std::vector<Claim> claims, const PassInputs& inputs,
                                                const CensusExchanges& exchanges, PassVerdicts& verdicts) {
  std::vector<std::function<p2p::BoxFuture<TestedClaim>()>> tests;
  for (auto& claim : in_turns(std::move(claims))) {
    const auto disk = inputs.on_disk.find(claim.cid);
    const std::uint64_t size = disk == inputs.on_disk.end() ? 0 : disk->second;
    tests.push_back([&exchanges, &verdicts, claim = std::move(claim), size]() -> p2p::BoxFuture<TestedClaim> {
      if (verdicts.failed(claim.peer)) return p2p::ready_future(TestedClaim{claim, std::nullopt});
      return p2p::map_future(exchanges.shows_copy(claim.peer, claim.cid, size), [&verdicts, claim](CopyCheck check) {
        if (check == CopyCheck::Refuted) verdicts.caught.insert(claim.peer);
        if (check == CopyCheck::Unanswered) verdicts.silent.insert(claim.peer);
        return TestedClaim{claim, check};
      });
    });
  }
  auto testing = run_bounded(std::move(tests), kPassRunsAtOnce);
  co_return co_await std::move(testing);
}

// A shown copy ends the node's run of silences. A node silent in this pass is left out for a
// minute; the third pass in a row it is silent, its silence counts as a copy it cannot show
// (an honest node that is only slow answers a 4 KiB range within 10 s far more often than that).
void weigh_silences(CensusMemory& memory, PassVerdicts& verdicts, const std::set<p2p::PeerId>& shown,
                    p2p::Instant now) {
  for (const auto& peer : shown) {
    if (!verdicts.silent.contains(peer)) memory.silences.erase(peer);
  }
  for (const auto& peer : verdicts.silent) {
    if (verdicts.caught.contains(peer)) continue;
    auto& silences = memory.silences[peer];
    silences.last = now;
    ++silences.in_a_row;
    if (silences.in_a_row >= kSilencesRefute) {
      // Caught now: withdraw_caught ends its run, so its next silence starts one of its own.
      verdicts.caught.insert(peer);
      continue;
    }
    spdlog::warn("[LETHE-REPL] Lethe {} no mostró en plazo una copia que dice tener: no se le pregunta en {} s ({} de {} "
                 "seguidas)",
                 peer.to_base58(), std::chrono::duration_cast<std::chrono::seconds>(kSilenceHold).count(),
                 silences.in_a_row, kSilencesRefute);
  }
}

// A node that could not show a copy it claimed is counted for none: every pair it has in the
// census or stored goes, each a change, and it is left out of the census's questions for a while.
void withdraw_caught(CensusMemory& memory, ConfirmedCopies& census, const std::set<p2p::PeerId>& caught,
                     p2p::Instant now, std::vector<CensusChange>& changes) {
  for (const auto& peer : caught) {
    memory.caught_at[peer] = now;
    memory.silences.erase(peer);
    std::size_t withdrawn = 0;
    for (const auto& [holder, cid] : census.copy()) {
      if (holder != peer || !census.erase(holder, cid)) continue;
      changes.push_back({cid, holder, false});
      ++withdrawn;
    }
    // Nor is its word on the copies stored before believed any more, nor its showings.
    for (auto stored = memory.unproven.begin(); stored != memory.unproven.end();) {
      if (stored->second.erase(peer) > 0) changes.push_back({stored->first, peer, false});
      stored = stored->second.empty() ? memory.unproven.erase(stored) : std::next(stored);
    }
    std::erase_if(memory.showing, [&](const auto& showing) { return showing.first.first == peer; });
    spdlog::warn("[LETHE-REPL] Lethe {} dice tener copias que no puede mostrar: deja de contar ({} réplicas retiradas)",
                 peer.to_base58(), withdrawn);
  }
}

// Any node can be a holder, so the verdicts on them are kept only while they still act: a catch
// while its node is left out, a silence while it counts towards a run.
void forget_lapsed_verdicts(CensusMemory& memory, p2p::Instant now) {
  std::erase_if(memory.caught_at, [&](const auto& caught) { return now - caught.second >= kRefutedHold; });
  std::erase_if(memory.silences, [&](const auto& silent) { return now - silent.second.last >= kSilenceRunLife; });
}

bool is_unproven(const CensusMemory& memory, const p2p::PeerId& peer, const std::string& cid) {
  const auto stored = memory.unproven.find(cid);
  return stored != memory.unproven.end() && stored->second.contains(peer);
}

/// Whether the pair was among the stored copies not shown yet; it no longer is.
bool forget_unproven(CensusMemory& memory, const p2p::PeerId& peer, const std::string& cid) {
  const auto stored = memory.unproven.find(cid);
  if (stored == memory.unproven.end() || stored->second.erase(peer) == 0) return false;
  if (stored->second.empty()) memory.unproven.erase(stored);
  return true;
}

bool answered_yes(const Bytes& answer, std::size_t k) { return k < answer.size() && answer[k] != 0; }

std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> in_chunks(const Batches& batches) {
  std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> chunks;
  for (const auto& [peer, cids] : batches) {
    for (std::size_t at = 0; at < cids.size(); at += kCensusBatchMax) {
      const auto end = std::min(cids.size(), at + kCensusBatchMax);
      chunks.emplace_back(peer, std::vector<std::string>(cids.begin() + at, cids.begin() + end));
    }
  }
  return chunks;
}

bool whole_here(const PassInputs& inputs, const WatchedPiece& piece) {
  const auto disk = inputs.on_disk.find(piece.cid);
  return disk != inputs.on_disk.end() && (piece.size == 0 || complete_on_disk(disk->second, piece.size));
}

Selection select_pass_work(CensusMemory& memory, const PassInputs& inputs, const ConfirmedCopies& census,
                           std::map<std::string, std::size_t>& replicas, std::map<std::string, PieceFacts>& facts) {
  Selection selection;
  const auto n = inputs.watchlist.size();
  const auto start = n == 0 ? 0 : memory.window_cursor % n;
  memory.window_cursor += kCensusWindow;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& piece = inputs.watchlist[i];
    const auto r = census.replicas(piece.cid);
    if (n > kCensusWindow && (i + n - start) % n >= kCensusWindow && !(r == 0 && piece.own)) continue;
    const bool here = whole_here(inputs, piece);
    // A stored copy is asked about in every pass until its node answers: a yes is then tested
    // (or, with the file gone here, taken), a no forgets it.
    std::set<p2p::PeerId> recalled;
    if (auto stored = memory.unproven.find(piece.cid); stored != memory.unproven.end()) {
      for (const auto& holder : stored->second) {
        if (!inputs.known.contains(holder) || left_out(memory, holder, inputs.now)) continue;
        selection.verifies[holder].push_back(piece.cid);
        recalled.insert(holder);
      }
    }
    const auto scheduled = memory.last_scheduled.find(piece.cid);
    const bool due = scheduled == memory.last_scheduled.end() ||
                     inputs.now - scheduled->second >= (piece.own ? kOwnRecheck : kOtherRecheck);
    if (!here) {
      // Nothing here to test a range on, nor to push: the counted copies are only asked again,
      // every one of them, so that a node that lost the piece stops counting, and the nodes
      // that signed for it lately are asked whether they hold it, to show it whole.
      selection.gone.insert(piece.cid);
      if (piece.own && piece.size > 0 && r < kReplicaTarget) {
        for (const auto& [attester, signed_at] : inputs.attested(piece.cid)) {
          const CopyPair pair{attester, piece.cid};
          const auto asked = memory.asked_on.find(pair);
          if (!inputs.known.contains(attester) || left_out(memory, attester, inputs.now) ||
              census.contains(attester, piece.cid) || recalled.contains(attester) || memory.showing.contains(pair) ||
              (asked != memory.asked_on.end() && asked->second >= signed_at)) {
            continue;
          }
          selection.probes[attester].push_back(piece.cid);
          selection.gone_asks[pair] = signed_at;
        }
      }
      if (r == 0 || !due) continue;
      replicas[piece.cid] = r;
      facts[piece.cid] = PieceFacts{piece.size, piece.mime, piece.own};
      for (const auto& holder : census.holders_of(piece.cid)) {
        if (!left_out(memory, holder, inputs.now)) selection.verifies[holder].push_back(piece.cid);
      }
      memory.last_scheduled[piece.cid] = inputs.now;
      continue;
    }
    if (r >= kReplicaTarget) {
      memory.pending_since.erase(piece.cid);
      if (!due) continue;
    }
    replicas[piece.cid] = r;
    facts[piece.cid] = PieceFacts{piece.size, piece.mime, piece.own};
    if (due) {
      for (const auto& holder : census.holders_of(piece.cid)) {
        if (!left_out(memory, holder, inputs.now)) selection.verifies[holder].push_back(piece.cid);
      }
    }
    if (r < kReplicaTarget) {
      for (const auto& holder : inputs.holders(piece.cid)) {
        if (left_out(memory, holder, inputs.now) || census.contains(holder, piece.cid) || recalled.contains(holder)) {
          continue;
        }
        selection.probes[holder].push_back(piece.cid);
      }
    }
    if (due) memory.last_scheduled[piece.cid] = inputs.now;
  }
  return selection;
}

// The length a node gives a piece must be the record's, or the record's with the seal's tag.
bool length_fits(std::uint64_t given, std::uint64_t recorded) {
  return given == recorded || given == recorded + core::kMediaTagSize;
}

// Takes one showing on until the piece is whole, the node fails, or `until`; its verdict once
// there is one (none while it goes on).
p2p::Task<std::optional<CopyCheck>> advance_showing(const CensusExchanges& exchanges, CopyPair pair,
                                                     WholeShowing& showing, std::uint64_t recorded,
                                                     p2p::Instant until) {
  if (showing.length == 0) {
    auto asking = exchanges.piece_length(pair.first, pair.second);
    const auto length = co_await std::move(asking);
    if (!length) co_return length.error();
    if (!length_fits(*length, recorded)) co_return CopyCheck::Refuted;
    showing.length = *length;
  }
  while (showing.next < showing.length && exchanges.clock() < until) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWholeRange, showing.length - showing.next));
    auto asking = exchanges.piece_range(pair.first, pair.second, showing.next, want);
    const auto bytes = co_await std::move(asking);
    if (!bytes) co_return bytes.error();
    if (bytes->size() != want) co_return CopyCheck::Refuted;
    showing.hash->update(*bytes);
    showing.next += want;
  }
  if (showing.next < showing.length) co_return std::nullopt;
  const auto digest = showing.hash->finish();
  co_return hex_encode(digest) == pair.second ? CopyCheck::Shown : CopyCheck::Refuted;
}

// The showings whose nodes are known, not left out and failed no test of the pass, at most ten
// at once, for five seconds; each with its verdict, none while it goes on. `recorded` gives the
// size of each watched piece not whole here: a showing of a node no longer known, or of a piece
// found here again, ends unheard.
p2p::Task<std::vector<std::pair<CopyPair, std::optional<CopyCheck>>>> show_whole(
    CensusMemory& memory, const PassInputs& inputs, const std::map<std::string, std::uint64_t>& recorded,
    const CensusExchanges& exchanges, const PassVerdicts& verdicts) {
  using Outcome = std::pair<CopyPair, std::optional<CopyCheck>>;
  std::erase_if(memory.showing, [&](const auto& showing) {
    return !inputs.known.contains(showing.first.first) || !recorded.contains(showing.first.second);
  });
  const auto until = exchanges.clock() + kWholeTimePerPass;
  std::vector<std::function<p2p::BoxFuture<Outcome>()>> runs;
  for (auto& [pair, showing] : memory.showing) {
    if (left_out(memory, pair.first, inputs.now) || verdicts.failed(pair.first)) continue;
    runs.push_back([&exchanges, pair = pair, &showing = showing, size = recorded.at(pair.second), until] {
      return p2p::map_future(p2p::boxed(advance_showing(exchanges, pair, showing, size, until)),
                             [pair](std::optional<CopyCheck> check) { return Outcome{pair, check}; });
    });
  }
  auto running = run_bounded(std::move(runs), kPassRunsAtOnce);
  co_return co_await std::move(running);
}

// Own pieces first, then the fewest copies; when an own piece has no copy at all, only such
// pieces go in this pass.
std::vector<PushCandidate> order_push_candidates(std::vector<PushCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const PushCandidate& a, const PushCandidate& b) {
    if (a.facts.own != b.facts.own) return a.facts.own;
    return a.replicas < b.replicas;
  });
  const bool critical = std::any_of(candidates.begin(), candidates.end(),
                                    [](const PushCandidate& c) { return c.facts.own && c.replicas == 0; });
  if (critical) {
    std::erase_if(candidates, [](const PushCandidate& c) { return !(c.facts.own && c.replicas == 0); });
  }
  return candidates;
}

std::vector<PushJob> choose_push_jobs(CensusMemory& memory, const PassInputs& inputs,
                                      std::vector<PushCandidate> candidates) {
  const std::size_t own_limit = inputs.paused ? 8 : 128;
  const std::size_t other_limit = inputs.paused ? 4 : 24;
  std::map<p2p::PeerId, std::size_t> per_node;
  std::size_t own_accepted = 0;
  std::size_t other_accepted = 0;
  std::vector<PushJob> jobs;
  auto& counters = memory.counters;
  for (auto& candidate : order_push_candidates(std::move(candidates))) {
    const auto failed = memory.push_failed_at.find(candidate.peer);
    if (failed != memory.push_failed_at.end() && inputs.now - failed->second < kFailedPushHold) {
      ++counters.held_by_failure;
      continue;
    }
    const auto& flying = memory.in_flight[candidate.peer];
    if (flying.contains(candidate.cid)) continue;
    if (flying.size() + per_node[candidate.peer] >= kPushesPerNodeMax ||
        (candidate.facts.own ? own_accepted >= own_limit : other_accepted >= other_limit)) {
      ++counters.held_by_cap;
      continue;
    }
    const auto pending = memory.pending_since.try_emplace(candidate.cid, inputs.now).first->second;
    const auto delay = candidate.facts.own ? 0 : push_start_delay_seconds(memory.node_seed, candidate.cid);
    if (inputs.now - pending < std::chrono::seconds(delay)) {
      ++counters.held_by_delay;
      continue;
    }
    ++per_node[candidate.peer];
    ++(candidate.facts.own ? own_accepted : other_accepted);
    ++counters.pushes;
    jobs.push_back({candidate.cid, candidate.facts.mime, candidate.peer, candidate.facts.size, candidate.facts.own});
  }
  return jobs;
}

}  // namespace

std::uint64_t census_node_seed(ByteView own_peer) {
  std::uint64_t seed = 0;
  const auto take = std::min<std::size_t>(own_peer.size(), 8);
  for (std::size_t i = own_peer.size() - take; i < own_peer.size(); ++i) seed = (seed << 8) | own_peer[i];
  return seed;
}

std::uint64_t push_start_delay_seconds(std::uint64_t node_seed, std::string_view cid) {
  const auto head = cid.substr(0, 16);
  std::uint64_t h = 0;
  for (char c : head) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint64_t>(c - 'A' + 10);
    } else {
      h = 0;
      break;
    }
    h = (h << 4) | digit;
  }
  const auto product = static_cast<unsigned __int128>(node_seed ^ h) * kStartDelaySpan;
  return static_cast<std::uint64_t>(product >> 64);
}

std::map<std::string, std::size_t> count_replicas(const std::vector<WatchedPiece>& watchlist,
                                                  const ConfirmedCopies& census) {
  std::map<std::string, std::size_t> counts;
  for (const auto& piece : watchlist) {
    if (const auto r = census.replicas(piece.cid); r > 0) counts[piece.cid] = r;
  }
  return counts;
}

p2p::Task<std::vector<CensusChange>> run_replication_pass(CensusMemory& memory, ConfirmedCopies& census,
                                                          PassInputs inputs, const CensusExchanges& exchanges) {
  std::vector<CensusChange> changes;
  // The counts and facts of the pieces that go to holders in this pass, as the pass began.
  std::map<std::string, std::size_t> replicas;
  std::map<std::string, PieceFacts> facts;
  auto selection = select_pass_work(memory, inputs, census, replicas, facts);

  std::vector<std::function<p2p::BoxFuture<ProbeOutcome>()>> probes;
  for (auto& [peer, cids] : in_chunks(selection.probes)) {
    probes.push_back([&exchanges, peer = peer, cids = std::move(cids)]() mutable {
      return p2p::map_future(exchanges.has_cids(peer, cids), [peer, cids](std::optional<Bytes> answer) {
        return ProbeOutcome{peer, cids, std::move(answer)};
      });
    });
  }
  auto probing = run_bounded(std::move(probes), kPassRunsAtOnce);
  const auto outcomes = co_await std::move(probing);
  std::vector<PushCandidate> candidates;
  std::vector<Claim> claims;
  for (const auto& outcome : outcomes) {
    if (!outcome.answer) continue;
    exchanges.note_answer(outcome.peer);
    for (std::size_t k = 0; k < outcome.cids.size(); ++k) {
      const auto& cid = outcome.cids[k];
      // A gone piece's node answered on its attestation, which is not asked on again; a yes is
      // shown whole, a no is no push candidate, there being nothing here to fetch it from.
      if (const auto gone = selection.gone_asks.find({outcome.peer, cid}); gone != selection.gone_asks.end()) {
        memory.asked_on[gone->first] = gone->second;
        if (answered_yes(*outcome.answer, k)) memory.showing.try_emplace(gone->first);
        continue;
      }
      if (answered_yes(*outcome.answer, k)) {
        claims.push_back({outcome.peer, cid});
      } else {
        const auto r = replicas.find(cid);
        candidates.push_back({cid, outcome.peer, r == replicas.end() ? 0 : r->second, facts[cid]});
      }
    }
  }
  PassVerdicts verdicts;
  std::set<p2p::PeerId> shown;
  auto testing = test_claims(std::move(claims), inputs, exchanges, verdicts);
  for (const auto& [claim, check] : co_await std::move(testing)) {
    // Not shown, for whatever cause: not counted, and not pushed either (the node says it has it).
    if (check != CopyCheck::Shown) continue;
    shown.insert(claim.peer);
    census.insert(claim.peer, claim.cid);
    changes.push_back({claim.cid, claim.peer, true});
    memory.pending_since.erase(claim.cid);
    memory.in_flight[claim.peer].erase(claim.cid);
    ++memory.counters.confirmations;
  }
  for (auto& [peer, flying] : memory.in_flight) {
    std::erase_if(flying, [&](const auto& entry) { return inputs.now - entry.second >= kInFlightLife; });
  }

  std::vector<std::function<p2p::BoxFuture<std::pair<PushJob, PushResult>>()>> pushes;
  for (auto& job : choose_push_jobs(memory, inputs, std::move(candidates))) {
    pushes.push_back([&exchanges, job = std::move(job)] {
      return p2p::map_future(exchanges.push(job), [job](PushResult result) { return std::make_pair(job, result); });
    });
  }
  auto pushing = run_bounded(std::move(pushes), kPassRunsAtOnce);
  const auto pushed = co_await std::move(pushing);
  for (const auto& [job, result] : pushed) {
    if (result == PushResult::Accepted) memory.in_flight[job.peer][job.cid] = inputs.now;
    if (result == PushResult::Failed) memory.push_failed_at[job.peer] = inputs.now;
  }

  std::vector<Claim> kept;
  for (auto& [peer, cids] : in_chunks(selection.verifies)) {
    if (verdicts.failed(peer)) continue;
    auto asking = exchanges.has_cids(peer, cids);
    const auto answer = co_await std::move(asking);
    if (!answer) continue;
    exchanges.note_answer(peer);
    for (std::size_t k = 0; k < cids.size(); ++k) {
      const auto& cid = cids[k];
      const bool stored = is_unproven(memory, peer, cid);
      if (answered_yes(*answer, k)) {
        if (!selection.gone.contains(cid)) {
          kept.push_back({peer, cid});
        } else if (stored) {
          // Stored before the file here went: the node's word is all there is to go by.
          forget_unproven(memory, peer, cid);
          census.insert(peer, cid);
          changes.push_back({cid, peer, true});
        }
        continue;
      }
      changes.push_back({cid, peer, false});
      if (forget_unproven(memory, peer, cid)) continue;
      census.erase(peer, cid);
      spdlog::warn("[LETHE-REPL] {} PERDIDO en Lethe {} — réplica retirada del censo, se re-empujará",
                   swarm_task::truncate_utf8(cid, 16), peer.to_base58());
    }
  }
  auto retesting = test_claims(std::move(kept), inputs, exchanges, verdicts);
  for (const auto& [claim, check] : co_await std::move(retesting)) {
    const bool stored = is_unproven(memory, claim.peer, claim.cid);
    if (check == CopyCheck::Shown) {
      shown.insert(claim.peer);
      if (stored) {
        forget_unproven(memory, claim.peer, claim.cid);
        census.insert(claim.peer, claim.cid);
        changes.push_back({claim.cid, claim.peer, true});
      }
    }
    // A copy not shown at its re-check for want of an answer is no longer counted; the node's
    // other copies stay until it is found to claim what it cannot show. A stored one not shown
    // yet is asked about again in the next pass its node is not left out of.
    if (check == CopyCheck::Unanswered && !stored && census.erase(claim.peer, claim.cid)) {
      changes.push_back({claim.cid, claim.peer, false});
    }
  }
  std::map<std::string, std::uint64_t> recorded;
  for (const auto& piece : inputs.watchlist) {
    if (piece.size > 0 && !whole_here(inputs, piece)) recorded.emplace(piece.cid, piece.size);
  }
  auto showing = show_whole(memory, inputs, recorded, exchanges, verdicts);
  for (const auto& [pair, check] : co_await std::move(showing)) {
    const auto& [peer, cid] = pair;
    if (check == CopyCheck::Unanswered) verdicts.silent.insert(peer);  // taken up again after its minute out
    if (check != CopyCheck::Refuted && check != CopyCheck::Shown) continue;
    memory.showing.erase(pair);
    if (check == CopyCheck::Refuted) {
      verdicts.caught.insert(peer);
      continue;
    }
    // Shown whole just now: its word is asked again when its re-check is due.
    shown.insert(peer);
    if (census.insert(peer, cid)) changes.push_back({cid, peer, true});
    memory.last_scheduled[cid] = inputs.now;
    memory.pending_since.erase(cid);
    ++memory.counters.confirmations;
  }
  weigh_silences(memory, verdicts, shown, inputs.now);
  withdraw_caught(memory, census, verdicts.caught, inputs.now, changes);
  forget_lapsed_verdicts(memory, inputs.now);
  co_return changes;
}

}  // namespace corvetail::app::roles
