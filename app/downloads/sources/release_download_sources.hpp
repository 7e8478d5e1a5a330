#pragma once
// What a download leaves behind when its job is let go: while chunks were still missing, the
// peers that served it stay confirmed for 120 s (a retry or a later request of the same object
// finds them at once), and each sibling device that served chunks is named in the log.
#include "app/downloads/preparation/download_job.hpp"

namespace corvetail::app::downloads {

/// Runs once for each job, when it is released.
void release_download_sources(const DownloadJob& job);

}  // namespace corvetail::app::downloads
