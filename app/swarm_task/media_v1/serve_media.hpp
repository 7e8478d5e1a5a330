#pragma once
// Serving one admitted whole-object request: the answer is the stored object with its MIME
// type, or the empty answer (no bytes, no type) for a blocked id, an object not held here, an
// empty file and anything over 10 MiB (those come in chunks over the other media protocol).
// The size is asked before the file is read, so an object over the cap is never loaded.
// Blocking (store and disk): for the blocking-work pool.
#include <filesystem>
#include <memory>
#include <string>

#include "app/swarm_task/serving/media_content_filter.hpp"
#include "core/media/media_v1_codec.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// What serving and saving tasks share; copied into each task.
struct MediaV1Disk {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::shared_ptr<const MediaContentFilter> filter = std::make_shared<NoContentFilter>();
};

/// The answer to `peer`'s request for `cid`, with its log line.
core::MediaV1Response serve_media_v1(const MediaV1Disk& disk, const std::string& cid, const p2p::PeerId& peer);

}  // namespace corvetail::app::swarm_task
