#pragma once
// The node's own media v2 requests between their send and their outcome, by outbound request
// id, and how an outcome reaches whoever waits for it. A request is filed when it is sent,
// taken out by its response or final failure, and filed again under a new id when it is
// repeated. Only the network task touches the table.
//
// A delivery is one alternative per kind of waiter; every routing below visits it. Range
// requests are all made for the chunk ledger: their outcome is accounted there (the source's
// window, throughput, failures) on its way to the waiting request.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "core/media/media_v2_codec.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/timer.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::swarm_task {

/// A command waits for the object's META answer, or a failure text.
struct MetaReplyDelivery {
  p2p::OneshotSender<Result<core::MediaV2Meta>> reply;
};
/// A chunk request of the ledger (`request_id`, as the ledger stamped it sent) waits for the
/// bytes of its range, or a failure text.
struct LedgerReplyDelivery {
  std::shared_ptr<downloads::ChunkLedger> ledger;
  std::uint64_t request_id = 0;
  p2p::OneshotSender<Result<Bytes>> reply;
};
using MediaV2Delivery = std::variant<MetaReplyDelivery, LedgerReplyDelivery>;

struct MediaV2Pending {
  MediaV2Delivery delivery;
  core::MediaV2Request request;  // as sent, for a repeat
  std::uint32_t retries = 0;     // repeats already made
  p2p::PeerId peer;              // asked
  /// A copy test's: when it ends unanswered. Until then no peer is served the asked bytes.
  std::optional<p2p::Instant> test_until = std::nullopt;
};

/// Outbound request id -> its pending request. Filing under an id already present replaces
/// the older entry.
using MediaV2PendingTable = std::unordered_map<std::uint64_t, MediaV2Pending>;

/// Routes the peer's response to the entry's waiter: a META to a META waiter, a CHUNK that
/// matches its request (same offset, no more bytes than asked) through the ledger to a range
/// waiter, an Error's text to either; any other pair is the failure "unexpected response type".
/// `connections` is the peer's connection text for the log line; `now` dates the ledger's
/// accounting.
void deliver_media_v2_response(MediaV2Pending entry, core::MediaV2Response response, const p2p::PeerId& peer,
                               std::string_view connections, p2p::Instant now);

/// The request failed for good: a META waiter gets `text`, a ledger request a plain failure.
/// A waiter that has gone is not missed.
void deliver_media_v2_failure(MediaV2Delivery delivery, std::string text, p2p::Instant now);

}  // namespace corvetail::app::swarm_task
