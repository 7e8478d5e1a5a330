#pragma once
// The node's own finds (sync, bootstrap scan) wait for room in the ingest's local queue rather
// than lose an id; the caller awaits the send.
#include "app/downloads/lethe/ingest_request.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {

/// Sends once there is room; false when the ingest is gone. `queue` must outlive the wait.
p2p::Task<bool> send_to_ingest(p2p::Sender<IngestRequest>& queue, IngestRequest request);

}  // namespace corvetail::app::downloads
