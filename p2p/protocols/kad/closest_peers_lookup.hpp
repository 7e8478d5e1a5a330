#pragma once
// ClosestPeersLookup: the iterative walk towards the peers closest to a target. A pure state
// machine: its query sends the requests, reports answers and failures, and passes the time to
// `next`. Peers are asked strictly in order of distance, one per call; the lookup ends when
// `num_results` peers have answered, all closer than anyone still to ask or still awaited, or
// when nobody is left to ask and nobody is awaited. After `parallelism` answers in a row that
// bring nothing closer it is stalled and may keep up to max(parallelism, num_results) requests
// in flight, widening its search before it gives up.
//
// Answering peers grow the candidates, so their number is capped: past the cap a newly
// reported peer only gets in by taking the place of the farthest peer not yet asked.
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/kad/key.hpp"
#include "p2p/protocols/kad/lookup_step.hpp"

namespace corvetail::p2p::kad {

inline constexpr std::size_t kMaxKnownPeersTaken = 20;
inline constexpr std::size_t kMaxLookupCandidates = 1000;

struct LookupSettings {
  std::size_t parallelism = 3;
  std::size_t num_results = 20;
  Duration peer_timeout = std::chrono::seconds(10);
};

class ClosestPeersLookup {
 public:
  /// `known` in increasing distance to the target; at most the first 20 are taken.
  ClosestPeersLookup(LookupSettings settings, const KeyHash& target, const std::vector<TableKey<PeerId>>& known);

  LookupStep next(Instant now);
  bool on_success(const PeerId& peer, const std::vector<PeerId>& closer_peers);
  bool on_failure(const PeerId& peer);
  void finish() { state_ = State::Finished; }
  bool is_finished() const { return state_ == State::Finished; }
  /// The peers that answered, nearest first, at most `num_results`.
  std::vector<PeerId> into_result() &&;

  std::size_t candidate_count() const { return candidates_.size(); }

 private:
  enum class State { Progressing, Stalled, Finished };
  enum class Progress { NotContacted, Waiting, Unresponsive, Failed, Succeeded };
  struct Candidate {
    TableKey<PeerId> key;
    Progress progress = Progress::NotContacted;
    Instant deadline{};
  };

  Candidate* find(const PeerId& peer);
  /// Marks an asked peer with its outcome; false when the answer is not taken.
  bool settle(const PeerId& peer, Progress outcome);
  void add_reported(TableKey<PeerId> key, const Distance& distance);
  Distance reference_distance() const;
  void note_progress(bool progress);

  LookupSettings settings_;
  KeyHash target_;
  State state_ = State::Progressing;
  std::size_t no_progress_count_ = 0;
  std::map<Distance, Candidate> candidates_;
  std::size_t in_flight_ = 0;
};

}  // namespace corvetail::p2p::kad
