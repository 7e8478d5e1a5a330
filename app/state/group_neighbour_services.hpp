#pragma once
// What the background group tasks ask of subsystems that live outside the group commands: the
// thumbnail batch of the network task and the private chat's registration with the Nerve
// nodes. Start-up installs the node's before any group task runs.
#include <memory>
#include <string>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {

class GroupNeighbourServices {
 public:
  virtual ~GroupNeighbourServices() = default;
  /// One batch of thumbnails of the group, asked of the connected siblings before the Nerve
  /// candidates; ends once the batch is queued.
  virtual p2p::BoxFuture<void> request_page_thumbs(std::vector<p2p::PeerId> siblings,
                                                   std::vector<p2p::PeerId> nerves, std::string group_id,
                                                   std::vector<std::string> thumb_cids) = 0;
  /// Prepares (or refreshes) the private chat's record, which registers it with the Nerve nodes.
  virtual void prepare_chat_record(std::string chat_id) = 0;
};

}  // namespace corvetail::app
