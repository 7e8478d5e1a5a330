#pragma once
// ThumbBatches: the node's own thumbnail batches over "/crvt3/thumbs/1.0.0". A page's missing
// thumbnails are claimed in the request table (what another batch asks is left out), split into
// chunks (120 first, then 500, the protocol's cap, then the rest) and spread round-robin over
// the connected candidates: the account's other devices first ("hermano"), else the Nerve
// nodes. An answer fills the messages' inline thumbnails and tells the interface
// ("thumbs-batch"). What a sibling lacks, or all it was asked when it does not answer, goes to
// the Nerve nodes next; what any other peer lacks is noted as missing and queued for the
// one-by-one fallback from that peer unless its object is already on disk. Runs on the
// network task alone.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "app/records/interface_events.hpp"
#include "app/state/media/thumb_fallback_queue.hpp"
#include "app/swarm_task/swarm_port.hpp"
#include "app/swarm_task/thumbs/thumb_request_table.hpp"
#include "core/node/node_behaviour_event.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kFirstThumbChunk = 120;
inline constexpr std::size_t kThumbChunk = 500;

/// The chunk sizes of `count` thumbnails: 120, then 500s, then the rest.
std::vector<std::size_t> thumb_chunk_sizes(std::size_t count);

/// The sibling's answer as logged: "[THUMB] hermano … sirve … de … miniaturas; …".
std::string sibling_thumb_report(const p2p::PeerId& peer, std::size_t received, std::size_t asked,
                                 std::size_t missing, std::size_t candidates);

struct ThumbBatchParts {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  std::shared_ptr<ThumbRequestTable> requests = std::make_shared<ThumbRequestTable>();
  std::shared_ptr<ThumbFallbackQueue> fallback = std::make_shared<ThumbFallbackQueue>();
  std::shared_ptr<p2p::TimerSource> timers;
  std::function<std::int64_t()> now_seconds;
  /// Asks the next candidates for a sibling's misses (siblings none, these Nerve nodes).
  std::function<void(std::vector<p2p::PeerId> nerves, std::string group_id, std::vector<std::string> cids)> ask_next;
};

class ThumbBatches {
 public:
  /// Sends one batch request on the thumbnail protocol; its request id.
  using Send = std::function<std::uint64_t(const p2p::PeerId& peer, core::ThumbsSyncRequest request)>;
  ThumbBatches(ThumbBatchParts parts, Send send, const SwarmPort& swarm);

  void send_page(command::RequestPageThumbs asked);
  /// The answers and failures of the node's own batches; inbound requests are not handled here.
  void handle_event(core::ThumbsSyncEvent& event);
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    std::string group_id;
    std::vector<std::string> cids;
    std::vector<p2p::PeerId> candidates;
    bool from_sibling = false;
  };
  void on_response(const p2p::PeerId& peer, std::uint64_t request, core::ThumbsSyncResponse response);
  void on_failure(const p2p::PeerId& peer, std::uint64_t request, const std::string& failure);
  void no_target(const std::vector<p2p::PeerId>& listed, std::vector<std::string> wanted);
  /// The missing ones whose object is not on disk go to the fallback queue.
  void fall_back(const p2p::PeerId& peer, const std::vector<std::string>& missing);

  ThumbBatchParts parts_;
  Send send_;
  const SwarmPort& swarm_;
  std::map<std::uint64_t, Pending> pending_;
};

}  // namespace corvetail::app::swarm_task
