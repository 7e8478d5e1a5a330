#pragma once
// How far a peer is trusted in one group, as a number from 0 to 1, from counts the caller gathers.
#include <cstdint>

namespace corvetail::core {

/// The inputs of the group trust score, in the order the score adds their terms.
struct ReputationCounts {
  double days = 0;                  // days since the peer was first seen in the group
  std::int64_t media_sent = 0;      // media messages the peer sent in the group
  std::int64_t media_reported = 0;  // how many of them were reported
  double like_score = 0;            // weighted likes the peer received in the group
  double report_score = 0;          // weighted reports against the peer's messages
  std::int64_t log_term_count = 0;  // a count weighted on a base-2 logarithmic scale
  std::int64_t reports_validated = 0;
  std::int64_t reports_unfounded = 0;
};

/// Weighted sum of six terms, clamped to [0, 1]. Pure; safe from any thread.
double reputation_score_from_counts(const ReputationCounts& counts);

}  // namespace corvetail::core
