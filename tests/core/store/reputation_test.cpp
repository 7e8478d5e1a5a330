/*
 * Checks the pure score formula, without a store, over a table of counts and expected results.
 * Each table entry becomes a test of its own, named after the entry. The expected values fix the
 * weight of each term, where it saturates and how zero, negative, extreme and not-a-number inputs
 * are clamped.
 */
#include "core/store/reputation.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvetail::core {
namespace {

struct ScoreCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // Filled by position in the table, so reordering the fields of ReputationCounts would silently
  // change what the cases mean.
  ReputationCounts counts;
  double expected;
};

class ReputationScore : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ReputationScore, MatchesTheWeightedTerms) {
  EXPECT_NEAR(reputation_score_from_counts(GetParam().counts), GetParam().expected, 1e-12);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The worked example adds 0.03 for an age of 3 days, 0.125 for 5 likes, and 0.2 each for
// unreported media and a clean report score, 0.555 in all. In half_reported both of those last
// terms are halved: 2 of 4 media reported, and a report score of 2.5 against a cap of 5. The log
// count gives 0.1 * log2(8)/5 = 0.06, and 3 validated against 1 gives 0.1 * 3/4 = 0.075.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReputationScore,
    ::testing::Values(
        ScoreCase{"all_zero", {}, 0.0},
        ScoreCase{"worked_example", {3, 4, 0, 5, 0, 0, 0, 0}, 0.555},
        // Without media neither the media nor the report term counts, so 0.6 is the ceiling.
        ScoreCase{"no_media_ceiling", {5000, 0, 7, 100, -3, 64, 1, 0}, 0.6},
        ScoreCase{"negative_media_sent", {0, -2, 0, 0, 0, 0, 0, 0}, 0.0},
        ScoreCase{"more_reported_than_sent", {0, 2, 5, 0, 5, 0, 0, 0}, 0.0},
        ScoreCase{"report_score_saturates", {0, 3, 0, 0, 9, 0, 0, 0}, 0.2},
        ScoreCase{"negative_report_score_counts_zero", {0, 3, 0, 0, -4, 0, 0, 0}, 0.4},
        ScoreCase{"half_reported", {0, 4, 2, 0, 2.5, 0, 0, 0}, 0.2},
        ScoreCase{"age_of_minus_one_day", {-1, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        ScoreCase{"age_between_minus_one_and_zero", {-0.5, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        // First seen more than a day ahead: log2 of a negative number is not a number,
        // which the upper clamp turns into the full weight.
        ScoreCase{"age_below_minus_one", {-2, 0, 0, 0, 0, 0, 0, 0}, 0.15},
        ScoreCase{"age_not_a_number", {kNaN, 0, 0, 0, 0, 0, 0, 0}, 0.15},
        ScoreCase{"age_full_weight", {1023, 0, 0, 0, 0, 0, 0, 0}, 0.15},
        ScoreCase{"likes_saturate", {0, 0, 0, 25, 0, 0, 0, 0}, 0.25},
        ScoreCase{"log_count_zero", {0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        ScoreCase{"log_count_one", {0, 0, 0, 0, 0, 1, 0, 0}, 0.0},
        ScoreCase{"log_count_negative", {0, 0, 0, 0, 0, -8, 0, 0}, 0.0},
        ScoreCase{"log_count_full", {0, 0, 0, 0, 0, 32, 0, 0}, 0.1},
        ScoreCase{"log_count_eight", {0, 0, 0, 0, 0, 8, 0, 0}, 0.06},
        ScoreCase{"validated_share", {0, 0, 0, 0, 0, 0, 3, 1}, 0.075},
        ScoreCase{"media_sent_extremes_do_not_overflow",
                  {0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0,
                   0, 0, 0, 0},
                  0.4},
        ScoreCase{"everything_full", {4000, 10, 0, 10, 0, 32, 5, 0}, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvetail::core
