#pragma once
// The two feeds that keep the interface's transfer views live without it asking: every 0.5 s
// "upload-progress" carries the uploads in progress and "downloads-snapshot" the scheduler's
// downloads and queue lengths. Each sends only while there is something to show, plus one last
// empty message when the last transfer goes, then falls silent; with no download running, the
// snapshot still goes out once for each change of what it says (the downloads set aside, the
// queue lengths).
//
//   spawn(io, boxed(upload_progress_feed(timers, state.uploads, emit)));
#include <memory>

#include "app/program/launch_args.hpp"
#include "app/records/transfer_records.hpp"
#include "app/state/transfer_tables.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// One upload's progress at `now`; moves the entry's speed sample on to (now, bytes sent),
/// also when no speed can be measured (two looks closer than 50 ms).
UploadProgress upload_progress_entry(const UploadEntry& entry, p2p::Instant now);

/// Ticks on a fixed 0.5 s grid; ticks missed while a cycle was slow come at once until caught up.
p2p::Task<void> upload_progress_feed(std::shared_ptr<p2p::TimerSource> timers, std::shared_ptr<UploadTable> uploads,
                                     EmitEvent emit);

/// Sleeps 0.5 s after each cycle. A download the user stopped or a clean-up removed (`stopped`)
/// is left out from the moment it is marked; a known video's HLS pieces (`pieces`) are listed
/// under it, and not at all while its whole file is being checked (`verifying`); a check that
/// ends sends a snapshot, as the partial files on disk changed.
p2p::Task<void> downloads_snapshot_feed(std::shared_ptr<p2p::TimerSource> timers,
                                        std::shared_ptr<ActiveDownloadBoard> board,
                                        std::shared_ptr<const KeptFromBackground> stopped,
                                        std::shared_ptr<const HlsSegmentOwners> pieces,
                                        std::shared_ptr<const CidSet> verifying, EmitEvent emit);

}  // namespace corvetail::app
