/*
 * Pairs the saver's outcomes with the asked items by position: entry i of the report is taken to
 * describe item i of the batch, with no id compared, so both must keep the same order.
 */
#include "core/history/fetch_statuses.hpp"

namespace corvetail::core {
namespace {

BatchStatus status_of(const ReconItemOutcome& item) {
  switch (item.outcome) {
    case recon_outcome::saved: return BatchStatus::Stored;
    case recon_outcome::tombstoned: return BatchStatus::Tombstoned;
    case recon_outcome::newer_here: return BatchStatus::NewerHere;
    case recon_outcome::discarded: return item.permanent_discard != 0 ? BatchStatus::Rejected : BatchStatus::Transient;
    case recon_outcome::not_served: return BatchStatus::NotServed;
    // An outcome code not listed above counts as not arrived.
    default: return BatchStatus::NotArrived;
  }
}

}  // namespace

std::vector<BatchEntry> batch_entries_of(const std::vector<ReconItem>& asked, const ReconSaveReport& report) {
  std::vector<BatchEntry> entries;
  entries.reserve(asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    entries.push_back({asked[i], i < report.items.size() ? status_of(report.items[i]) : BatchStatus::NotArrived});
  }
  return entries;
}

}  // namespace corvetail::core
