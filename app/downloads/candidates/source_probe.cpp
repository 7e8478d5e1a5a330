/*
 * Turns peers' META answers into verdicts for the lane. Both entry points, one for peers still to
 * be asked and one for requests already running, note the peers in the context and hand their
 * requests to a spawned run_source_probe. That task owns its requests and gets its own copies of
 * the sender, timers and doubts, never a reference to the context.
 */
#include "app/downloads/candidates/source_probe.hpp"

#include <algorithm>

#include "app/downloads/download_parts.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::downloads {
namespace {

void start_probe(CandidateState& context, const AppState& state, const std::string& cid, MetaRequests requests,
                 std::uint64_t expected_size) {
  // Set by the first probe only; later rounds leave it, so it marks when probing of this job
  // began.
  if (!context.first_probe_at) context.first_probe_at = state.timers->now();
  state.downloads->spawner->spawn(p2p::boxed(run_source_probe(
      std::move(requests), ProbeTaskParts{cid, expected_size, context.probe_tx, state.timers, state.downloads->doubts})));
}

}  // namespace

// Size is tested before origin: with 1000 bytes expected, an answer of 999 is Refused even when it
// comes from the Lethe store.
ProbeVerdict probe_verdict(const MetaResult& result, std::uint64_t expected_size) {
  return std::visit(Overloaded{[&](const MetaAnswer& answer) {
                                 if (answer.size != expected_size) return ProbeVerdict::Refused;
                                 return answer.from_lethe ? ProbeVerdict::ConfirmedLethe : ProbeVerdict::Confirmed;
                               },
                               [](const std::string& error) {
                                 // Only an error text that says_not_found recognises counts
                                 // against the peer; another error does not tell whether it holds
                                 // the object.
                                 return says_not_found(error) ? ProbeVerdict::Refused : ProbeVerdict::NoAnswer;
                               },
                               [](const MetaTimedOut&) { return ProbeVerdict::NoAnswer; }},
                    result);
}

// The future keeps a reference to `requests`, so the set must stay alive and in place until it is
// done.
p2p::BoxFuture<std::optional<MetaOutcome>> next_meta_outcome(MetaRequests& requests) {
  return p2p::make_future<std::optional<MetaOutcome>>(
      [&requests](p2p::Context& cx) -> p2p::Poll<std::optional<MetaOutcome>> { return requests.poll_next(cx); });
}

std::vector<p2p::PeerId> register_candidate_sources(CandidateState& context, const AppState& state,
                                                    const std::string& cid, const std::vector<p2p::PeerId>& peers,
                                                    std::uint64_t expected_size) {
  const auto now = state.timers->now();
  std::vector<p2p::PeerId> kept;
  for (const auto& peer : peers) {
    // Drops peers known to the context and repeats within `peers`: for A, B, A with B already a
    // candidate, only A is kept.
    if (context.candidates.contains(peer) || std::find(kept.begin(), kept.end(), peer) != kept.end()) continue;
    kept.push_back(peer);
  }
  // Going on with nothing kept would set first_probe_at and spawn a task with no requests.
  if (kept.empty()) return kept;
  state.downloads->source_hub->add_sources(cid, kept);
  MetaRequests requests;
  for (const auto& peer : kept) {
    requests.push(box_transfer_future(state, cid, peer));
    context.candidates.insert_or_assign(peer, now);
  }
  start_probe(context, state, cid, std::move(requests), expected_size);
  return kept;
}

void add_candidates_and_probe(CandidateState& context, const AppState& state, const std::string& cid,
                              MetaRequests requests, const std::vector<std::pair<p2p::PeerId, p2p::Instant>>& asked,
                              std::uint64_t expected_size) {
  // Done even when no request is left running, so that register_candidate_sources does not ask
  // these peers again. A peer already listed takes the instant given here.
  for (const auto& [peer, at] : asked) context.candidates.insert_or_assign(peer, at);
  if (requests.empty()) return;
  start_probe(context, state, cid, std::move(requests), expected_size);
}

p2p::Task<void> run_source_probe(MetaRequests requests, ProbeTaskParts parts) {
  for (;;) {
    auto next = next_meta_outcome(requests);
    auto outcome = co_await std::move(next);
    if (!outcome) co_return;
    // The size is noted whether or not it is the expected one, and before the peer is moved into
    // the report below.
    if (const auto* answer = std::get_if<MetaAnswer>(&outcome->result); answer && parts.doubts) {
      parts.doubts->note_announced_size(parts.cid, outcome->peer, answer->size);
    }
    const auto verdict = probe_verdict(outcome->result, parts.expected_size);
    if (!parts.probe_tx.try_send(ProbeReport{parts.timers->now(), std::move(outcome->peer), verdict})) co_return;
  }
}

}  // namespace corvetail::app::downloads
