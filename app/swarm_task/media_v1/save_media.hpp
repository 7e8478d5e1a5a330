#pragma once
// Keeping an object a peer answered with. The bytes are kept only when they hash to the
// requested content id and the content filter lets them in; one already present is not
// written again. Where it goes: an object that a stored message carries goes to that message's
// group folder with a media index row (named as the message names it), any other to the
// account's media/<content id>; the presence test finds both, under "media:custom_path" too.
// Two answers for one object cannot both write: saves of one object, and the name choice in a
// group folder, are serialised process-wide; saves of different objects run side by side.
// Blocking (store and disk): for the blocking-work pool.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/network_queues/net_loop_event.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/records/interface_events.hpp"

#include "app/swarm_task/media_v1/serve_media.hpp"
#include "core/media/object_writers.hpp"

namespace corvetail::app::swarm_task {

enum class V1SaveOutcome { AlreadyStored, CidMismatch, Blocked, Stored };

struct V1Saved {
  V1SaveOutcome outcome;
  /// The bytes' content id, for a mismatch.
  std::string computed;
  std::size_t size = 0;
};

V1Saved save_media_v1_bytes(const MediaV1Disk& disk, const std::string& cid, const core::MediaV1Response& response);

/// Writes verified bytes where objects of their kind go (the save rule above), named after the
/// digest they were verified with; the failure text otherwise. Blocking.
tl::expected<void, std::string> keep_media_object(const MediaV1Disk& disk, const core::HashedObject& object,
                                                  const std::string& mime);

/// Codes a tracked request's owner is told of how its answer was kept.
enum class TrackedOutcome : std::uint8_t { SaveLost = 5, Stored = 6, AlreadyStored = 7, CidMismatch = 10, Blocked = 11 };

/// One received object to keep, and whom to tell of it.
struct V1SaveJob {
  MediaV1Disk disk;
  std::string cid;
  p2p::PeerId peer;
  core::MediaV1Response response;
  std::optional<NetLoopEventSender> loop;
  std::optional<SwarmCommandSender> commands;
  std::shared_ptr<InterfaceEvents> events;
  /// Told of the outcome when the request was tracked by its sender.
  std::function<void(TrackedOutcome)> report;
  /// Run after an object is stored (its source search ends, the availability signal hears).
  std::function<void(const std::string& cid)> stored;
};

/// The saving task: checks and writes on the blocking pool, then tells the network loop (an
/// arrival or a holder miss), the DHT (unless a private chat holds the object), the interface
/// ("media-ready") and the media server's waiters.
p2p::BoxFuture<void> save_media_v1_response(V1SaveJob job);

/// Whether the node may say it holds `cid`: no private chat's message carries it. A store
/// error counts as private.
bool is_announceable_cid(core::SqliteStore& store, const std::string& cid);

}  // namespace corvetail::app::swarm_task
