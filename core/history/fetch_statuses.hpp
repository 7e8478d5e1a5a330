#pragma once
// How a comparison reads the saver's report on the rows it fetched by id: one batch entry per
// asked item, in the order asked, with the status the session plans from. A discarded row is
// "rejected" when asking again cannot help, otherwise "transient".
#include <vector>

#include "core/history/comparison_session.hpp"
#include "core/sync/recon_save_report.hpp"

namespace corvetail::core {

/// `asked` is the batch as it was sent; a report shorter than the batch (which the saver never
/// sends) leaves the rest "not arrived".
std::vector<BatchEntry> batch_entries_of(const std::vector<ReconItem>& asked, const ReconSaveReport& report);

}  // namespace corvetail::core
