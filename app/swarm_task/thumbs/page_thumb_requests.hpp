#pragma once
// The tasks that ask peers for thumbnails through the network task's command queue, so the
// network task itself never waits: a page's batch (siblings first, then the Nerve nodes) and
// the thumbnail objects one peer should have that are not on disk. Each waits for room in the
// queue; a closed queue drops the request.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/state/group_neighbour_services.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"

namespace corvetail::app::swarm_task {

/// Logs "[THUMB] page thumbs: requesting batch of …" and queues the batch.
p2p::BoxFuture<void> page_thumbs_task(SwarmCommandSender commands, std::vector<p2p::PeerId> siblings,
                                      std::vector<p2p::PeerId> nerves, std::string group_id,
                                      std::vector<std::string> cids);

/// The batch's task, or nothing (with its debug line) when there is no candidate at all.
std::optional<p2p::BoxFuture<void>> page_thumb_request(SwarmCommandSender commands, std::vector<p2p::PeerId> siblings,
                                                       std::vector<p2p::PeerId> nerves, std::string group_id,
                                                       std::vector<std::string> cids);

/// Asks `peer` for the thumbnail objects of `cids` that are not stored, in their order; nothing
/// when all are (or the disk check fails).
p2p::BoxFuture<void> missing_thumbs_task(SwarmCommandSender commands, core::SqliteStorePtr store,
                                         std::filesystem::path data_folder, std::vector<std::string> cids,
                                         p2p::PeerId peer);

/// The group tasks' neighbour services with the real page-thumbnail batch and the private
/// chat's registration (start-up hands it in, from the private chat above this floor).
class PageThumbServices final : public GroupNeighbourServices {
 public:
  PageThumbServices(SwarmCommandSender commands, std::function<void(std::string)> register_chat)
      : commands_(std::move(commands)), register_chat_(std::move(register_chat)) {}
  p2p::BoxFuture<void> request_page_thumbs(std::vector<p2p::PeerId> siblings, std::vector<p2p::PeerId> nerves,
                                           std::string group_id, std::vector<std::string> thumb_cids) override;
  void prepare_chat_record(std::string chat_id) override { register_chat_(std::move(chat_id)); }

 private:
  SwarmCommandSender commands_;
  std::function<void(std::string)> register_chat_;
};

}  // namespace corvetail::app::swarm_task
