#pragma once
// The download lanes as the media commands reach them: an express request goes to the express
// lane's queue, a background request to the background lane's bounded queue, a cancel list to
// the lanes' cancel requests, a seek to the seek router; "is it being downloaded" reads the
// lanes' set. A request drops the cancel and purge asked before it, so a cancel stops only what
// was asked earlier. A cancel list also records a purge of each download's partial files and
// deletes them at once, those of a download a lane runs through its part writer (the express
// lane's own still in preparation go as it lets go of them); whoever needs the lanes to have
// let go waits for it (every 100 ms, at most 2 s).
// Content ids that are not 64 lower-case hex digits are left out everywhere. A whole-object
// request to one peer goes to the network task's queue, waiting for room. What a storage
// clean-up removed or the user stopped is kept from the lanes until an express request asks for
// it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/downloads/lane_records.hpp"
#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "app/state/media/download_lanes.hpp"
#include "app/state/network/lethe_registry.hpp"

namespace corvetail::app::downloads {

/// What the lanes' answers read beside their own records (the state's handles).
struct NodeLaneLinks {
  /// The Lethe nodes known.
  std::shared_ptr<swarm_task::LetheRegistry> lethe_registry = std::make_shared<swarm_task::LetheRegistry>();
  /// The chunk requests in flight; none answers that no source is within its deadline.
  std::shared_ptr<const ChunkLedger> ledger;
  /// The network task's queue; none drops the whole-object requests to one peer.
  std::optional<SwarmCommandSender> network;
};

/// The data folder whose "media" holds the partial files; empty while no account is open.
using AccountFolder = std::function<std::filesystem::path()>;

class NodeLanes : public DownloadLanes {
 public:
  NodeLanes(LaneRecords lanes, AccountFolder account, std::shared_ptr<p2p::TimerSource> timers, NodeLaneLinks links = {})
      : lanes_(std::move(lanes)), account_(std::move(account)), timers_(std::move(timers)), links_(std::move(links)) {}

  void express(LaneRequest request) override;
  void background(LaneRequest request) override;
  std::optional<std::pair<std::uint64_t, p2p::Duration>> route_command_seek(std::string_view cid, std::uint64_t offset,
                                                                            p2p::Instant now) override;
  std::uint64_t cancel_downloads_matching(const std::vector<std::string>& cids) override;
  p2p::BoxFuture<void> wait_downloads_released(std::vector<std::string> cids) override;
  void keep_from_background(const std::vector<std::string>& cids, core::KeptCause cause) override;
  bool downloading(std::string_view cid) const override;
  p2p::BoxFuture<void> request_media_from_peer(p2p::PeerId peer, std::vector<std::string> cids) override;
  /// While the express lane holds an object, the player is moving the downloads.
  bool seeking() const override;
  bool source_within_deadline(const p2p::PeerId& peer) const override;
  /// Whether the registry chooses any Lethe node for the object now.
  bool lethe_holder_known(std::string_view cid) const override;

 private:
  /// A cancel and purge asked before this request are dropped: the user wants the object
  /// again, so only a cancel that comes after it stops the download.
  void withdraw_earlier_cancel(std::string_view cid);

  LaneRecords lanes_;
  AccountFolder account_;
  std::shared_ptr<p2p::TimerSource> timers_;
  NodeLaneLinks links_;
};

}  // namespace corvetail::app::downloads
