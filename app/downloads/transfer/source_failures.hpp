#pragma once
// A source's run of consecutive failures within one download. At 5 the source leaves the
// download, unless it is the only one and the run was of counted failures: then it stays and
// the job asks for a rescue. A run ended by a reply of the wrong length refuses the source for
// the rest of the download: it announced the object at the download's size and cannot serve
// the bytes inside it, so either its answer or the size is wrong, and the size counts one more
// failure in the node's doubts (a later preparation may settle on another).
#include "app/downloads/preparation/download_job.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint64_t kSourceFailuresMax = 5;

/// One more failure of `source`. A counted failure (a failed request) less than a whole second
/// after the source's last counted one is not counted; an uncounted one (a reply of the wrong
/// size) always adds one and never reads or moves that mark.
void note_source_failure(DownloadJob& job, const p2p::PeerId& source, bool counted, p2p::Instant now);

/// The source leaves the download's sources and its failure tables (and, with `refused`, joins
/// the refused peers); a download left without sources asks for a rescue.
void drop_job_source(DownloadJob& job, const p2p::PeerId& source, bool refused);

/// Any properly sized reply ends the source's failure run.
void clear_source_failures(DownloadJob& job, const p2p::PeerId& source);

/// The source connected again: the failures it ran up in the download were of its absence, and
/// the download no longer waits for a holder on its account (nor, should it fail again, is it
/// taken at once for one nobody has).
void source_back(DownloadJob& job, const p2p::PeerId& source);

}  // namespace corvetail::app::downloads
