#pragma once
// HistoryReply: one item of the history saver's queue. The network task never saves history
// itself; it wraps what arrived (a page, the rows of a fetch by id, or a request that failed
// with nobody waiting for it) and queues it. The saver stores pages one at a time off the network task and hands what the
// network task needs to go on back as a `SavedPage`.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "app/network_queues/net_loop_event.hpp"
#include "app/network_queues/swarm_command.hpp"
#include "core/history/backfill_driver.hpp"
#include "core/history/by_id_saver.hpp"
#include "core/history/comparison_failure.hpp"
#include "core/history/history_request_error.hpp"
#include "core/node/sync_codec.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// The request a page answers, as the table of pending history requests knew it. A page of a
/// backfill run names the run's request (`ticket`); a command's page carries where its asker
/// waits. A page that matched no pending request is never queued.
struct PageOrigin {
  enum class Kind : std::uint8_t { Owned, Unowned };
  Kind kind = Kind::Unowned;
  std::string group_id;
  std::int64_t after_ts = 0;
  std::optional<std::uint64_t> ticket;            // the backfill run's own request id
  std::optional<command::HistoryRoute> owner;     // a waiting command
  std::optional<std::string> full_sync_group;     // the group whose full history was asked
  std::optional<std::string> after_row{};         // within second after_ts, the row asked after
};

struct PageReply {
  PageOrigin origin;
  core::HistorySyncResponse response;
  p2p::Instant arrived_at{};
  p2p::PeerId responder;
};

/// What the asker of a fetch by id hears once the rows were saved: one outcome per item asked,
/// or the broken-answer failure when the answer did not decode (nothing stored then).
using ByIdOutcome = tl::expected<core::ReconSaveReport, core::ReconRequestFailure>;

/// The rows an own device sent for a fetch by id. A dropped item drops `reply` with it, which
/// its asker sees as a closed channel.
struct ByIdReply {
  std::string group_id;
  std::vector<core::AskedItem> requested;  // in the order asked
  Bytes answer;                            // the rows, length-prefixed
  std::set<core::AskedItem> not_served;
  p2p::Instant arrived_at{};
  p2p::PeerId responder;
  bool more = false;  // the answering node cut its answer short
  p2p::OneshotSender<ByIdOutcome> reply;
};

/// A history request that failed with no owner waiting for its outcome.
struct RequestFailed {
  std::string group_id;
  p2p::PeerId peer;
  std::int64_t after_ts = 0;
  core::HistoryRequestError error = core::HistoryRequestError::SendFailed;
  /// False when the request never left (the peer was not connected).
  bool went_out = true;
  std::optional<std::string> after_row{};
  /// The peer refused it for now, and the exchange asks it again after its minute: nothing has
  /// failed yet, but whoever waits behind that peer need not (members/catch_up_relay.hpp).
  bool asked_again = false;
};

struct HistoryReply {
  std::variant<PageReply, ByIdReply, RequestFailed> value;
};

/// The words every log line uses for an item's kind.
std::string_view history_reply_label(const HistoryReply& item);
const p2p::PeerId& history_reply_peer(const HistoryReply& item);

}  // namespace corvetail::app::swarm_task
