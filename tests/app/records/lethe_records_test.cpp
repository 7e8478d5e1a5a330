/*
 * Checks the statistics that lethe_stats_new builds and the JSON they are written as. From the raw
 * figures it derives the used gibibytes and the coverage, once as a fraction and once as a label.
 * The peer record at the end goes from its fields straight to text.
 */
#include "app/records/lethe_records.hpp"

#include <gtest/gtest.h>

#include "tests/app/records/record_json.hpp"

namespace corvetail::app {
namespace {

using testing::expect_json;

TEST(LetheStats, CoverageFollowsTheShardBits) {
  struct Case {
    std::uint8_t bits;
    double fraction;
    const char* label;
  };
  for (const auto& [bits, fraction, label] : {Case{0, 1.0, "toda la red"}, Case{4, 0.0625, "1/16"},
                                              Case{8, 0.00390625, "1/256"}, Case{12, 0.000244140625, "1/4096"}}) {
    // The fraction is 1 / 2^bits: 4 bits give 1/16 = 0.0625 and 12 give 1/4096. Zero bits give 1.0
    // and a label in words in place of "1/1".
    const LetheStats stats = lethe_stats_new({}, true, 10, 0, 0, 0, bits);
    // Powers of two are held exactly, so plain equality is enough. The cast makes the message show
    // a number, not a character.
    EXPECT_EQ(stats.coverage_fraction, fraction) << int(bits);
    EXPECT_EQ(stats.coverage_label, label) << int(bits);
  }
}

TEST(LetheStats, WrittenWithUsedGibibytes) {
  // 3221225472 is 3 × 2^30, hence 3.0; dividing by 10^9 would give about 3.22.
  expect_json(lethe_stats_new({"a"}, true, 50, 3221225472, 7, 2, 4),
              R"({"enabled":true,"capacity_gb":50,"used_bytes":3221225472,"used_gb":3.0,"fragments_count":7,)"
              R"("hits_served_today":2,"shard_prefixes":["a"],"shard_bits":4,"coverage_fraction":0.0625,"coverage_label":"1/16"})");
  // Half a gibibyte gives 0.5, so the division is not a whole-number one. Used bytes are reported
  // even when disabled with zero capacity.
  expect_json(lethe_stats_new({}, false, 0, 536870912, 0, 0, 0),
              R"({"enabled":false,"capacity_gb":0,"used_bytes":536870912,"used_gb":0.5,"fragments_count":0,)"
              R"("hits_served_today":0,"shard_prefixes":[],"shard_bits":0,"coverage_fraction":1.0,"coverage_label":"toda la red"})");
}

TEST(LetheRecordsJson, PeerInfo) {
  // used_gb is a whole number handed in here, so it is written as 20, without the fraction digit
  // it has in the statistics.
  expect_json(LethePeerInfo{"12D3KooL", {"a", "b"}, 4, 100, 20, 1700000000, "public", {"/ip4/1.2.3.4/tcp/4001"}, 2},
              R"({"peer_id":"12D3KooL","shard_prefixes":["a","b"],"shard_bits":4,"capacity_gb":100,"used_gb":20,)"
              R"("last_seen":1700000000,"reachability":"public","multiaddrs":["/ip4/1.2.3.4/tcp/4001"],"attested_pieces":2})");
}

}  // namespace
}  // namespace corvetail::app
