#pragma once
// The serving of one admitted media v2 request: META (size and MIME type of a stored object)
// or CHUNK (a byte range of it). Each runs as one job on the blocking pool, never on the
// network task: the content filter first (a blocked object reads as absent, and nothing of it
// is read), then the object's file through the media lookup, then the fallback source. The
// job hands its reply back to the network loop as a MediaV2Reply with the request's response
// channel; only the loop answers on it.
//
// An object the fallback has just begun to rebuild (or is rebuilding) for the ask is not "not
// found": the job leaves itself with the gate and ends, freeing its thread, and is served a
// second time once the rebuild ends (at most 5 s later), with the piece or, when the rebuild
// failed, "not found". The second serve waits for nothing.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/content_filter/media_content_filter.hpp"
#include "app/network_queues/net_loop_event.hpp"
#include "app/state/network/lethe_hits.hpp"
#include "app/swarm_task/media_v2/media_serve_checks.hpp"
#include "core/media/media_v2_codec.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// What every serving job shares; the store may be absent (then only the default folders).
struct MediaV2ServeParts {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::shared_ptr<const MediaContentFilter> filter = std::make_shared<NoContentFilter>();
  std::shared_ptr<MediaServeGate> gate = std::make_shared<NoMediaServeGate>();
  /// Counts the objects served from a Lethe fragment.
  std::shared_ptr<LetheHitsToday> lethe_hits = std::make_shared<LetheHitsToday>();
  /// Where a job whose answer waited for a rebuild is served again (the blocking pool).
  std::function<void(std::function<void()>)> spawn = [](std::function<void()> job) { job(); };
};

/// Serves a request again. Handed to a serve, it makes the serve wait for a rebuild its object
/// needs: the serve gives it to the gate and answers nothing. Without one a serve answers at once.
using ServeAgain = std::function<void()>;

/// META {MIME, size, whether the file is a Lethe fragment}, or Error "not found" (also for a
/// blocked object, an object without a recorded MIME type and an empty one). A META answered
/// from a fragment is one object served from it: a peer asks it once per download. None when
/// the answer waits for a rebuild (then `again` is the gate's).
std::optional<core::MediaV2Response> serve_media_v2_meta(const MediaV2ServeParts& parts, const std::string& cid,
                                                         const p2p::PeerId& peer, ServeAgain again = {});

/// CHUNK at the asked offset with at most `length` bytes (empty at or past the end), Error
/// "not found" for a blocked object, or Error "read error: not available". None when the answer
/// waits for a rebuild (then `again` is the gate's).
std::optional<core::MediaV2Response> serve_media_v2_chunk(const MediaV2ServeParts& parts,
                                                          const core::MediaV2ChunkRequest& chunk,
                                                          const p2p::PeerId& peer, ServeAgain again = {});

/// One admitted request with what its reply needs to find its way back.
struct MediaV2ServeJob {
  core::MediaV2Request request;
  p2p::PeerId peer;
  p2p::request_response::ResponseChannel<core::MediaV2Response> channel;
  p2p::Instant received_at{};
};

/// Serves the job and sends its MediaV2Reply on `loop_events`, now or, when its object is being
/// rebuilt, from its second serve on `parts.spawn`; a closed queue drops it (and with it the
/// channel, so the requester sees its request fail).
void run_media_v2_serving(const MediaV2ServeParts& parts, MediaV2ServeJob job, NetLoopEventSender loop_events,
                          std::shared_ptr<const p2p::TimerSource> clock);

}  // namespace corvetail::app::swarm_task
