#pragma once
// The information line that sums up one stored reconciliation round.
#include <chrono>
#include <string>

#include "core/sync/recon_save_report.hpp"

namespace corvetail::core {

/// "[RECON] <group> <n> pedidas a <peer>: … ; <m> no pedidas; <save> ms (cola <queue> ms)".
/// `save_time` is how long the save took, `queue_time` how long the reply waited in the
/// history-save queue before it began.
std::string format_recon_summary(const ReconSaveReport& report, std::chrono::nanoseconds save_time,
                                 std::chrono::nanoseconds queue_time);

}  // namespace corvetail::core
