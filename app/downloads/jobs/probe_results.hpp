#pragma once
// From either lane's loop: what the background probes of a download's candidates found since
// the last look. A confirmed peer becomes a source (a Lethe node is marked as one and told to
// the confirmed sources), a refusing one is refused; the rest changes nothing.
#include "app/downloads/preparation/download_job.hpp"

namespace corvetail::app::downloads {

void take_probe_results(DownloadJob& job);

}  // namespace corvetail::app::downloads
