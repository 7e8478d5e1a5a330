#pragma once
// Accepting a received chat request, and settling what the store already says about a person
// before the user asks them for a chat: themselves, blocked, a chat already shared, or a request
// of theirs still pending, which is accepted on the spot so that two people who ask each other
// at once end up in one chat.
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>

#include "app/pchat/requests/request_outcome.hpp"
#include "app/pchat/requests/resolve_roads.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/store/pchat_rows.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// The request came through a chat link that can no longer be used: it was discarded (with its
/// reply target and its items on the nodes).
struct LinkUsedUp {};
using AcceptOutcome = std::variant<core::DirectChatRow, LinkUsedUp>;

/// How far the chat link a request came through must still hold when it is accepted.
enum class LinkRule {
  /// Used up or expired, the request is discarded; revoked since the request came, it still
  /// holds for it (the revocation keeps new requests out).
  MustHold,
  /// The request crossed the user's own to that person: the link is used when it still holds,
  /// and the chat is opened when it does not (the user asked the person first).
  Waived,
};

/// Opens the chat of a pending request (state 2, not created by the user), uses up its chat
/// link, lets a waiting chat of the user's with the same person and a larger id give way to it
/// (`give_way_to`), marks the request accepted and scrubs it, drops the other pending requests
/// of a one-time link, then sends the accept notice and deletes the requests' items on the nodes
/// side by side (the deletion for at most 5 s), and tells the interface "chats" and "requests".
/// Beside a chat with the person that stays (`chat_staying_beside`) nothing is opened: the
/// request is settled against that chat (`settle_beside`), which is the outcome.
/// Failures are sentences for the user; once the chat is open, later failures are only logged.
p2p::Task<tl::expected<AcceptOutcome, std::string>> accept_chat_request(std::shared_ptr<PchatService> service,
                                                                         core::ChatRequestRow request,
                                                                         RequestRoads roads,
                                                                         LinkRule link_rule = LinkRule::MustHold);

/// No outcome: nothing is settled, the caller sends its own request. Otherwise the outcome to
/// answer, or a sentence for the user.
p2p::Task<tl::expected<std::optional<RequestOutcome>, std::string>> resolve_chat_request(
    std::shared_ptr<PchatService> service, Bytes peer, RequestRoads roads);

}  // namespace corvetail::app::pchat
