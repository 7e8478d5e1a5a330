#pragma once
// Serving one admitted whole-object request: the answer is the stored object with its MIME
// type, else a piece rebuilt from a whole video held here (answered as "video/mp4"), else the
// empty answer (no bytes, no type): for a blocked id, an object not held here, an empty file
// and anything over 10 MiB (those come in chunks over the other media protocol). The size is
// asked before the file is read, so an object over the cap is never loaded.
#include <filesystem>
#include <memory>
#include <string>

#include "app/content_filter/media_content_filter.hpp"
#include "app/swarm_task/media_v1/segment_regeneration.hpp"
#include "core/media/media_v1_codec.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// What serving and saving tasks share; copied into each task.
struct MediaV1Disk {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::shared_ptr<const MediaContentFilter> filter = std::make_shared<NoContentFilter>();
  /// Pieces rebuilt from whole videos; none: an object not on disk is answered empty.
  std::shared_ptr<SegmentRegeneration> regeneration;
};

/// The answer to `peer`'s request for `cid`, with its log line. The disk is read on the
/// blocking pool; a missing piece may wait up to 5 s for its rebuild.
p2p::BoxFuture<core::MediaV1Response> serve_media_v1(MediaV1Disk disk, std::string cid, p2p::PeerId peer);

}  // namespace corvetail::app::swarm_task
