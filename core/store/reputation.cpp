#include "core/store/reputation.hpp"

#include <cmath>
#include <limits>

namespace corvetail::core {
namespace {

// std::fmin/fmax return the other operand when one is not a number, which the score relies on:
// a not-a-number age (first seen more than a day ahead) clamps to the full weight.
double clamp_high_then_low(double value) { return std::fmax(std::fmin(value, 1.0), 0.0); }

double age_term(double days) { return 0.15 * clamp_high_then_low(std::log2(days + 1.0) / 10.0); }

double media_term(std::int64_t sent, std::int64_t reported) {
  if (sent <= 0) return 0.0;
  std::int64_t kept = 0;
  if (__builtin_sub_overflow(sent, reported, &kept)) {
    kept = reported < 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  if (kept < 0) kept = 0;
  const double share = std::fmin(static_cast<double>(kept) / static_cast<double>(sent), 1.0);
  return 0.2 * share;
}

double like_term(double like_score) { return 0.25 * clamp_high_then_low(like_score / 10.0); }

double report_term(std::int64_t sent, double report_score) {
  if (sent <= 0) return 0.0;
  return 0.2 * (1.0 - clamp_high_then_low(report_score / 5.0));
}

double log_term(std::int64_t count) {
  // The clamp to 0 comes first here, so log2(0) and a negative count both give 0.
  const double level = std::fmax(std::log2(static_cast<double>(count)), 0.0) / 5.0;
  return 0.1 * std::fmin(level, 1.0);
}

double validated_share_term(std::int64_t validated, std::int64_t unfounded) {
  const __int128 total = static_cast<__int128>(validated) + unfounded;
  if (total <= 0) return 0.0;
  return 0.1 * static_cast<double>(validated) / static_cast<double>(total);
}

}  // namespace

double reputation_score_from_counts(const ReputationCounts& counts) {
  double score = age_term(counts.days);
  score += media_term(counts.media_sent, counts.media_reported);
  score += like_term(counts.like_score);
  score += report_term(counts.media_sent, counts.report_score);
  score += log_term(counts.log_term_count);
  score += validated_share_term(counts.reports_validated, counts.reports_unfounded);
  return std::fmin(std::fmax(score, 0.0), 1.0);
}

}  // namespace corvetail::core
