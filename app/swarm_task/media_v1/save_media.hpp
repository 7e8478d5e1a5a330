#pragma once
// Keeping an object a peer answered with. The bytes are kept only when they hash to the
// requested content id and the content filter lets them in; one already present is not
// written again. Where it goes: an object that a stored message carries goes to that message's
// group folder with a media index row (named as the message names it), any other to the
// account's media/<content id>; the presence test finds both, under "media:custom_path" too.
// Saves are serialised process-wide, so that two answers for one object cannot both write.
// Blocking (store and disk): for the blocking-work pool.
#include <string>

#include "app/swarm_task/media_v1/serve_media.hpp"

namespace corvetail::app::swarm_task {

enum class V1SaveOutcome { AlreadyStored, CidMismatch, Blocked, Stored };

struct V1Saved {
  V1SaveOutcome outcome;
  /// The bytes' content id, for a mismatch.
  std::string computed;
};

V1Saved save_media_v1_bytes(const MediaV1Disk& disk, const std::string& cid, const core::MediaV1Response& response);

/// Whether the node may say it holds `cid`: no private chat's message carries it. A store
/// error counts as private.
bool is_announceable_cid(core::SqliteStore& store, const std::string& cid);

}  // namespace corvetail::app::swarm_task
