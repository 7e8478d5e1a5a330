/*
 * Turns the report of one stored reconciliation round into a single Spanish log line. Items are
 * tallied by outcome code in one pass, and the tallies are then placed in the text beside the
 * shortened group and peer ids and the two times.
 */
#include "core/sync/history_log_summary.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kGroupLabelChars = 8;

std::int64_t whole_milliseconds(std::chrono::nanoseconds duration) {
  // The cast cuts toward zero, so 1,999,999 ns prints as 1 ms and anything shorter than a
  // millisecond as 0.
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

std::string format_recon_summary(const ReconSaveReport& report, std::chrono::nanoseconds save_time,
                                 std::chrono::nanoseconds queue_time) {
  std::array<std::uint64_t, 6> counts{};
  std::uint64_t discarded_for_good = 0;
  for (const ReconItemOutcome& item : report.items) {
    // The code is used as an index, so one of 6 or above is skipped here; it still counts in the
    // total printed from `items.size()`.
    if (item.outcome >= counts.size()) continue;
    ++counts[item.outcome];
    if (item.outcome == recon_outcome::discarded) discarded_for_good += item.permanent_discard;
  }
  return fmt::format(
      "[RECON] {} {} pedidas a {}: {} guardadas, {} con lápida, {} más nuevas aquí, {} descartadas ({} para "
      "siempre), {} no servidas, {} sin llegar{}; {} no pedidas; {} ms (cola {} ms)",
      first_chars(report.group_id, kGroupLabelChars), report.items.size(), last_chars(report.peer.to_base58()),
      counts[recon_outcome::saved], counts[recon_outcome::tombstoned], counts[recon_outcome::newer_here],
      counts[recon_outcome::discarded], discarded_for_good, counts[recon_outcome::not_served],
      counts[recon_outcome::not_arrived], report.cut_short ? " (recortada: hay más)" : "", report.unrequested,
      whole_milliseconds(save_time), whole_milliseconds(queue_time));
}

}  // namespace corvetail::core
