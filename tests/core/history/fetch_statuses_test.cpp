/*
 * Checks that batch_entries_of pairs the asked items with the outcomes of a save report by
 * position and turns each outcome into a batch status.
 */
#include "core/history/fetch_statuses.hpp"

#include <gtest/gtest.h>

#include "tests/core/history/test_peers.hpp"

namespace corvetail::core {
namespace {

TEST(FetchStatuses, EachSaveOutcomeBecomesTheStatusTheSessionPlansFrom) {
  struct Case {
    ReconItemOutcome outcome;
    BatchStatus status;
  };
  const Case cases[] = {
      {{recon_outcome::saved}, BatchStatus::Stored},
      {{recon_outcome::tombstoned}, BatchStatus::Tombstoned},
      {{recon_outcome::newer_here, 0, 0, 77}, BatchStatus::NewerHere},
      {{recon_outcome::discarded, 1, 5}, BatchStatus::Rejected},
      {{recon_outcome::discarded, 0, 13}, BatchStatus::Transient},
      {{recon_outcome::not_served}, BatchStatus::NotServed},
      {{recon_outcome::not_arrived}, BatchStatus::NotArrived},
  };
  std::vector<ReconItem> asked;
  ReconSaveReport report{"g", {}, testing::nth_peer(1), 0, false};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Times and ids differ per item, so an entry paired with the wrong item fails the comparison
    // below.
    asked.push_back({100 + i, to_bytes("m" + std::to_string(i))});
    report.items.push_back(cases[i].outcome);
  }
  // Eight items are asked but only seven outcomes reported; the item without an outcome must still
  // get an entry, as NotArrived.
  asked.push_back({200, to_bytes("beyond the report")});
  const auto entries = batch_entries_of(asked, report);
  ASSERT_EQ(entries.size(), asked.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(entries[i].item, asked[i]);
    EXPECT_EQ(entries[i].status, cases[i].status) << i;
  }
  EXPECT_EQ(entries.back().status, BatchStatus::NotArrived);
}

}  // namespace
}  // namespace corvetail::core
