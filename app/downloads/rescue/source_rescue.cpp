/*
 * Looks for holders of one object and reports what each asked peer answered. The task starts the
 * hub's search, gathers candidates, drops the known and left-out ones, and gives the rest to the
 * hub before asking them for META. Answers are collected in full, sorted by verdict and sent to
 * the lane as a single result.
 */
#include "app/downloads/rescue/source_rescue.hpp"

#include <algorithm>

#include "app/downloads/candidates/source_probe.hpp"
#include "app/downloads/download_parts.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::downloads {
namespace {

bool among(const std::vector<p2p::PeerId>& peers, const p2p::PeerId& peer) {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

void sort_outcome(RescueResult& result, const MetaOutcome& outcome, std::uint64_t expected_size) {
  switch (probe_verdict(outcome.result, expected_size)) {
    // A Lethe holder lands in both lists, so `lethe_confirmed` is always a subset of `confirmed`.
    case ProbeVerdict::ConfirmedLethe: result.lethe_confirmed.push_back(outcome.peer); [[fallthrough]];
    case ProbeVerdict::Confirmed: result.confirmed.push_back(outcome.peer); break;
    case ProbeVerdict::Refused: result.refused.push_back(outcome.peer); break;
    // A silent peer enters no list: it is not remembered as a non-holder, and a later rescue may
    // ask it again.
    case ProbeVerdict::NoAnswer: break;
  }
}

}  // namespace

p2p::Task<void> run_rescue(RescueRequest request) {
  auto& state = request.state;
  const auto started = state.timers->now();
  auto& hub = *state.downloads->source_hub;
  (void)hub.start_search(request.cid, request.background_search, kRescueSearchInterval);
  auto gathering = gather_transfer_candidates(std::nullopt, state, request.sources, request.cid, request.own_peer);
  auto lists = co_await std::move(gathering);

  std::vector<p2p::PeerId> probes;
  for (const auto& peer : lists.candidates) {
    if (!among(request.known, peer) && !among(request.leave_out, peer)) probes.push_back(peer);
  }
  hub.add_sources(request.cid, probes);
  MetaRequests requests;
  for (const auto& peer : probes) requests.push(box_transfer_future(state, request.cid, peer, kRescueMetaLimit));
  // One slot per probe restores probe order whatever order the answers come in. With probes A, B,
  // C and answers from C and then A, the result lists A before C and B's slot stays empty.
  std::vector<std::optional<MetaOutcome>> outcomes(probes.size());
  for (;;) {
    auto next = next_meta_outcome(requests);
    auto outcome = co_await std::move(next);
    if (!outcome) break;
    const auto at = std::find(probes.begin(), probes.end(), outcome->peer) - probes.begin();
    outcomes[static_cast<std::size_t>(at)] = std::move(*outcome);
  }

  RescueResult result{request.cid, {}, {}, {}, std::move(lists.siblings), {}};
  for (const auto& outcome : outcomes) {
    if (!outcome) continue;
    if (const auto* answer = std::get_if<MetaAnswer>(&outcome->result)) {
      // The size is noted whatever it is, even when the verdict below then refuses the peer for
      // it.
      state.downloads->doubts->note_announced_size(request.cid, outcome->peer, answer->size);
    }
    sort_outcome(result, *outcome, request.expected_size);
  }
  // The result goes out even when there was nobody to ask, because the lane needs it to clear its
  // running mark.
  result.elapsed = state.timers->now() - started;
  (void)request.results.try_send(std::move(result));
}

}  // namespace corvetail::app::downloads
