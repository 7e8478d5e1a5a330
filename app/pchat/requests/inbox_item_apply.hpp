#pragma once
// What one item read from the user's inbox becomes. A chat request is checked and filed in
// `chat_requests` (its copies on the nodes are listed in the row); the other side's accept of a
// chat started here completes that chat. Nothing here touches the nodes: the outcome tells the
// poll whether the item may be deleted there, must stay (it may become usable once the
// account's other devices bring what it needs), or was filed.
//
// A request from the very person the user is waiting on (the user's own request to them is
// unanswered) crosses that request: the two asked each other, and both must end in one chat.
// Of the two chat ids the smaller one stays, so that both sides, each looking at the same two
// ids, choose the same chat: when theirs is smaller it is filed, to be accepted at once while
// the user's waiting chat gives way; when the user's is, theirs is dropped and the user's
// request goes again to the inbox their request names, where they accept it by the same rule.
// The request must still be meant for this user (one of this user's chat links, revoked or
// used up alike, or a membership proof that holds), so that nobody can hand on a request the
// person made for someone else; but it needs no link that still works, nor the groups switch:
// the user asked that person first. An active chat is never touched: a request from someone the
// user already talks to is dropped as before.
//
//   auto outcome = apply_inbox_item(*service, {node, keys->inbox.address, item.id}, item, *keys, now, via_proof);
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/pchat/requests/inbox_fetch.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/records/node_item.hpp"
#include "core/records/pchat_records.hpp"

namespace corvetail::app::pchat {

/// Copies of one request recorded at most.
inline constexpr std::size_t kMaxRequestCopies = 256;

enum class InboxItemReason : std::uint8_t {
  Unreadable,
  UnknownVersion,
  SelfRequest,
  Blocked,
  ChatExists,
  HasChat,
  NoCredential,
  OtherSender,
  Resolved,
  NoRoom,
  TooManyCopies,
  NotMyChat,
  BadAccept,
};

/// The reason as log lines print it ("Unreadable", …).
std::string_view inbox_item_reason_name(InboxItemReason reason);

namespace inbox_outcome {
/// A request was filed; its item stays on the node while the request waits.
struct Request {
  std::string chat_id;
  std::string requester_name;
  /// Copies of the requester's earlier pending requests, which this one replaced: to delete.
  std::vector<core::NodeItem> superseded;
  bool is_new = false;
  bool changed = false;
};
/// The other side accepted a chat started here; the item may go.
struct Accepted {
  bool changed = false;
  std::string chat_id;  ///< 32 hexadecimal digits
};
struct Discard {
  InboxItemReason reason;
};
struct Keep {
  InboxItemReason reason;
};
/// Nothing decided: the item stays.
struct StoreFailed {
  std::string error;
};
/// A request crossed the user's own to the same person; the poll settles it once its items are
/// applied (`settle_crossed_requests`).
struct Crossed {
  std::string own_chat_id;    ///< the user's chat waiting for that person's answer
  std::string their_chat_id;  ///< the crossing request's
  /// Theirs is the chat that stays: it was filed (its item stays listed in its row) and is to be
  /// accepted. Otherwise the item may go, and the user's request goes again.
  bool theirs_stays = false;
  /// Copies of the person's earlier pending requests that the filed one replaced: to delete.
  std::vector<core::NodeItem> superseded;
  /// Where the person reads now, from their request: where the user's request goes again.
  Bytes reply_inbox_addr;
  Bytes reply_kem_pk;
  /// When the person made this copy of their request, by their clock: of several copies, the
  /// latest names where they read now.
  std::int64_t their_made_at = 0;
};
}  // namespace inbox_outcome

using InboxItemOutcome = std::variant<inbox_outcome::Request, inbox_outcome::Accepted, inbox_outcome::Discard,
                                      inbox_outcome::Keep, inbox_outcome::StoreFailed, inbox_outcome::Crossed>;

/// Whether a request's group membership proof holds under the group's key, this user being
/// the recipient. Empty: no group request can be checked yet (they wait on their nodes).
using ViaProofCheck =
    std::function<bool(const core::ChatRequestV1& request, std::span<const std::uint8_t, 32> group_key, ByteView own_peer)>;

/// The running program's check: the proof of `core::verify_via_proof`.
bool membership_proof_holds(const core::ChatRequestV1& request, std::span<const std::uint8_t, 32> group_key,
                            ByteView own_peer);

InboxItemOutcome apply_inbox_item(PchatService& service, const core::NodeItem& item, const InboxItem& fetched,
                                  const InboxKeys& keys, std::int64_t now, const ViaProofCheck& via_proof);

/// Every copy listed by the stored requests, pending, accepted and blocked.
std::vector<core::NodeItem> collect_request_node_items(PchatService& service);

/// The 32-byte key of a group that may vouch for a request: listed in `groups`, no private
/// chat, its key 32 bytes of hexadecimal. None otherwise, and on any store failure.
std::optional<std::array<std::uint8_t, 32>> via_group_key(core::SqliteStore& store, std::string_view group_id);

}  // namespace corvetail::app::pchat
