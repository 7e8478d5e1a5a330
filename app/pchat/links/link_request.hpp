#pragma once
// Asking for a chat through someone's chat link. The link names its owner, the owner's inbox
// address and the hash of the inbox key; the owner's delivery record is fetched from that
// address on the inbox nodes, and the first one that truly belongs to the link (the owner's
// signature, the same key and address, at most 120 days old) is the one the request goes to.
// While the nodes answer that they are too busy for it (someone floods the inbox, or a node is
// full), the record is asked for again, for at most a minute, and the interface hears each
// wait ("pchat-ask-retry").
// A chat the user already asked the owner for and that still waits for the answer is asked
// again through the link, to the inbox it names, under its own chat id.
//
//   auto asking = request_chat_from_link(service, url, roads);
//   tl::expected<RequestOutcome, std::string> outcome = co_await std::move(asking);
#include <functional>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "app/pchat/requests/request_outcome.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// What asking through a link waits on without owning it.
struct LinkRequestRoads {
  /// One read of the own inbox, bounded in time, so that a request the owner already sent is
  /// seen before a second one crosses it.
  std::function<p2p::BoxFuture<void>()> pre_read;
  /// The roads of accepting the owner's pending request.
  RequestRoads resolve;
};

/// The outcome, or a sentence for the user: "Este enlace no es válido." for a link that does
/// not read or lacks its inbox, "Este enlace ha caducado. Pídele uno nuevo." from its
/// `expires_at` on, or the sentence of settling or sending the request. A waiting chat asked
/// again is answered as sent, with its id.
p2p::Task<tl::expected<RequestOutcome, std::string>> request_chat_from_link(std::shared_ptr<PchatService> service,
                                                                             std::string url, LinkRequestRoads roads);

}  // namespace corvetail::app::pchat
