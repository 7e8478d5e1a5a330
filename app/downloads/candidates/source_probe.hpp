#pragma once
// The background probe of a download's candidates: peers that may hold the object are asked for
// its META answer, and each answer reaches the lane as a ProbeVerdict on the job's probe channel;
// the size each answer gives is noted in the node's doubts about the object.
// Only a confirming verdict makes a candidate a source; how the lane applies the verdicts is the
// lane's. Probe tasks run beside the lane and touch nothing of it but the channel.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/downloads/candidates/meta_request.hpp"
#include "app/downloads/sources/object_doubts.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/futures_unordered.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

enum class ProbeVerdict : std::uint8_t {
  Confirmed = 0,       // the expected size, from the peer's own store
  ConfirmedLethe = 1,  // the expected size, from its Lethe store
  Refused = 2,         // "not found", or another size
  NoAnswer = 3,        // any other error, or nothing within the limit
};

struct ProbeReport {
  p2p::Instant at;
  p2p::PeerId peer;
  ProbeVerdict verdict = ProbeVerdict::NoAnswer;
};

/// The verdict of one META outcome for an object of `expected_size` bytes.
ProbeVerdict probe_verdict(const MetaResult& result, std::uint64_t expected_size);

/// A download's probe context, owned by the lane task that holds the job.
struct CandidateState {
  CandidateState() : CandidateState(p2p::unbounded_channel<ProbeReport>()) {}
  explicit CandidateState(std::pair<p2p::Sender<ProbeReport>, p2p::Receiver<ProbeReport>> ends)
      : probe_tx(std::move(ends.first)), probe_rx(std::move(ends.second)) {}
  /// Each candidate with the instant its META request was first sent; a listed peer is not
  /// probed again by `register_candidate_sources`.
  std::unordered_map<p2p::PeerId, p2p::Instant> candidates;
  std::optional<p2p::Instant> first_probe_at;
  p2p::Sender<ProbeReport> probe_tx;
  /// The lane's end of the probe channel.
  p2p::Receiver<ProbeReport> probe_rx;
};

using MetaRequests = p2p::FuturesUnordered<MetaOutcome>;

/// The next finished request of the set; none once the set is empty.
p2p::BoxFuture<std::optional<MetaOutcome>> next_meta_outcome(MetaRequests& requests);

/// Takes on the candidates (in order, once each) not yet in the context: records them as sources
/// in the hub and as candidates, and starts a probe task for them. Answers the peers taken on.
std::vector<p2p::PeerId> register_candidate_sources(CandidateState& context, const AppState& state,
                                                    const std::string& cid, const std::vector<p2p::PeerId>& peers,
                                                    std::uint64_t expected_size);

/// Records the peers already asked (each with the instant its request went) and starts a probe
/// task collecting the answers of the requests still running; nothing runs for an empty set.
void add_candidates_and_probe(CandidateState& context, const AppState& state, const std::string& cid,
                              MetaRequests requests, const std::vector<std::pair<p2p::PeerId, p2p::Instant>>& asked,
                              std::uint64_t expected_size);

/// What a probe task works with besides its requests.
struct ProbeTaskParts {
  std::string cid;
  std::uint64_t expected_size = 0;
  p2p::Sender<ProbeReport> probe_tx;
  std::shared_ptr<p2p::TimerSource> timers;
  std::shared_ptr<ObjectDoubts> doubts;
};

/// Sends a verdict for each request as it finishes; ends when all have, or at once when the
/// lane's end of the channel is gone.
p2p::Task<void> run_source_probe(MetaRequests requests, ProbeTaskParts parts);

}  // namespace corvetail::app::downloads
