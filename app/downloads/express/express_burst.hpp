#pragma once
// The burst of a seek (or of an activation with a seek pending): at once, without waiting for
// the next planning pass, either the exact byte window of the HLS segment the player asked for
// (when the seek is to that window's start) or the first missing chunk in the 3 chunks from the
// new cursor with urgency 0 and, room permitting, the next missing chunk after it. When the
// cursor chunk cannot go (no source, or the ledger gives it none) it is owed: the lane keeps the
// content id in its "cursor chunk due" set, and planning asks for it first; a window without
// sources waits for planning the same way.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/downloads/express/burst_outcome.hpp"
#include "app/downloads/express/express_planning.hpp"

namespace corvetail::app::downloads {

/// The chunks from the cursor on in which a burst or planning looks for the cursor chunk.
inline constexpr std::uint64_t kCursorWindow = 3;

/// The first chunk in the cursor window that is missing and not in flight.
std::optional<std::uint64_t> cursor_chunk(const DownloadJob& job, const std::set<std::uint64_t>& in_flight);

/// Opens the burst's requests for `download` (its cursor already moved to `offset`'s chunk) in
/// the ledger, and leaves in `marks` what planning still owes it.
BurstOutcome plan_download_burst(const PlannedDownload& download, std::uint64_t offset, bool on_activation,
                                 const std::optional<std::string>& watched, const PlanningView& view,
                                 PlanningMarks& marks);

}  // namespace corvetail::app::downloads
