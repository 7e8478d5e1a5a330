#pragma once
// What the media commands hand to the download lanes and to the media requests of the network
// task: express and background requests, cancel lists, seeks, and a few questions (is it being
// downloaded, does a source still answer in time, is a Lethe node known for it). The node's
// lanes implement it (`downloads::NodeLanes`, made with the state). Called from any thread;
// implementations guard their own state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/kept_from_background.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

/// One request for a lane: the preferred source (the node's own id when none is known) and
/// the content id.
struct LaneRequest {
  p2p::PeerId hint;
  std::string cid;
};

class DownloadLanes {
 public:
  virtual ~DownloadLanes() = default;

  virtual void express(LaneRequest request) = 0;
  virtual void background(LaneRequest request) = 0;
  /// Asks the peer for each object whole; waits for room in the network task's queue.
  virtual p2p::BoxFuture<void> request_media_from_peer(p2p::PeerId peer, std::vector<std::string> cids) = 0;
  /// Marks the objects cancelled and purged, deletes at once their partial files (those of a
  /// download a lane runs through its part writer, which takes no more chunks of it; those of
  /// one the express lane still prepares as it lets go), and answers the bytes freed. Blocking.
  virtual std::uint64_t cancel_downloads_matching(const std::vector<std::string>& cids) = 0;
  /// Until the lanes have let go of the objects, at most 2 s.
  virtual p2p::BoxFuture<void> wait_downloads_released(std::vector<std::string> cids) = 0;
  /// The objects of the media a storage clean-up removed or whose download the user stopped
  /// (`cause`): neither lane fetches them (nor the prefetches, nor the received messages' wishes
  /// for them), before or after a restart; an express request, the user opening one, lifts its
  /// mark. Blocking (the marks are stored).
  virtual void keep_from_background(const std::vector<std::string>& cids, core::KeptCause cause) = 0;
  /// Whether a lane is downloading the object now.
  virtual bool downloading(std::string_view cid) const = 0;
  /// A seek of the player through the seek router: the router's own recent seek of the object
  /// (its offset and age) when it was less than 1.5 s ago, else nothing (the seek went on).
  virtual std::optional<std::pair<std::uint64_t, p2p::Duration>> route_command_seek(std::string_view cid,
                                                                                    std::uint64_t offset,
                                                                                    p2p::Instant now) = 0;
  /// Whether the seek router holds objects of a lane (playback is moving the downloads).
  virtual bool seeking() const = 0;
  /// Whether the chunk ledger has requests of the peer still within their deadline.
  virtual bool source_within_deadline(const p2p::PeerId& peer) const = 0;
  /// Whether a Lethe storage node is known to keep the object.
  virtual bool lethe_holder_known(std::string_view cid) const = 0;
};

}  // namespace corvetail::app
