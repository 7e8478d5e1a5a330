/*
 * Turns a pending chat request into an open chat, and finds out, before the user asks a person for
 * a chat, whether the store already holds the answer. resolve_chat_request goes through the
 * store's answers in turn and hands a pending request to accept_chat_request. Accepting keeps a
 * fixed order: look for a chat that stays, use the link, store the chat, mark and scrub the
 * request, then send the notice and delete on the nodes. The coroutines hold the service by shared
 * pointer and the request by value, so both outlast each suspension.
 */
#include "app/pchat/requests/resolve_request.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/pchat/requests/request_beside_chat.hpp"
#include "app/pchat/requests/resolve_accept_notice.hpp"
#include "app/pchat/requests/resolve_block.hpp"
#include "app/pchat/requests/waiting_chat_withdrawal.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

// Bounds only the wait: accepting and discarding go on the same way whether the deletion ended or
// not.
constexpr auto kAcceptDeletionLimit = std::chrono::seconds(5);
// The wording matches that of request_store_error, so the user reads one sentence whichever path
// failed; the cause is in the log alone.
constexpr std::string_view kAcceptFailureSentence = "No se pudo completar la operación. Inténtalo de nuevo.";

using AcceptResult = tl::expected<AcceptOutcome, std::string>;

tl::unexpected<std::string> accept_failure(std::string_view why) {
  spdlog::warn("[PCHAT] fallo al aceptar la solicitud: {}", why);
  return tl::unexpected(std::string(kAcceptFailureSentence));
}

// 32 hex digits make 16 bytes. A text of 31 characters, or one that hex_decode turns down, gives
// none, and the accept then stops.
std::optional<std::array<std::uint8_t, 16>> chat_id_bytes(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  auto bytes = hex_decode(text);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  std::array<std::uint8_t, 16> id{};
  std::ranges::copy(*bytes, id.begin());
  return id;
}

NewDirectChat accepted_chat(const core::ChatRequestRow& request, const std::array<std::uint8_t, 16>& id,
                            std::int64_t now) {
  NewDirectChat chat;
  chat.peer = request.requester_peer;
  chat.name = request.requester_name;
  chat.peer_pseudo = request.requester_pseudo;
  chat.via_group_id = request.via_group_id;
  chat.via_group_name = request.via_group_name;
  chat.chat_id = id;
  // The copy has no bound of its own: accept_chat_request lets only a 32-byte key get this far.
  std::ranges::copy(request.chat_key, chat.chat_key.begin());
  chat.via = request.via;
  chat.state = core::kDirectChatActive;
  chat.created_at = now;
  // Version 0 becomes 1; a request at version 3 opens its chat at version 3.
  chat.key_version = request.key_version == 0 ? 1 : request.key_version;
  chat.created_by_me = false;
  return chat;
}

/// Every pending request of the same one-time link but this one: their items join the deletion
/// and the requests go in one transaction. Failures only skip this step.
void discard_link_siblings(core::SqliteStore& store, const core::ChatRequestRow& request,
                           std::vector<std::string>& node_items) {
  auto link = core::get_chat_link(store, request.via_token);
  // A failed read, a missing link or a link of another kind leaves the other requests as they are.
  if (!link || !*link || (*link)->kind != core::kChatLinkSingleUse) return;
  auto pending = core::list_chat_requests(store, core::kChatRequestPending);
  if (!pending) return;
  for (const core::ChatRequestRow& other : *pending) {
    // Items are gathered while the rows can still be read, as the discard below removes them. With
    // requests A, B and C on the link and A accepted, the texts of B and C are added behind A's.
    if (other.chat_id != request.chat_id && other.via_token == request.via_token) node_items.push_back(other.node_items);
  }
  if (auto discarded = core::discard_sibling_chat_requests(store, request.via_token, request.chat_id); !discarded) {
    spdlog::warn("[PCHAT] no se pudieron descartar las demás solicitudes del enlace: {}", discarded.error().message);
  }
}

p2p::Task<void> discard_used_up_request(std::shared_ptr<PchatService> service, core::ChatRequestRow request,
                                        RequestRoads roads) {
  PchatEnv& env = service->env();
  // The row goes first: if it cannot be deleted, the reply target and the items on the nodes are
  // left alone with it.
  if (auto deleted = core::delete_chat_request(*env.host_store(), request.chat_id); !deleted) {
    spdlog::warn("[PCHAT] no se pudo descartar la solicitud: {}", deleted.error().message);
    co_return;
  }
  delete_reply_target(*service, request.chat_id);
  auto deletion = finished_within(roads.delete_on_nodes({request.node_items}), *service->transport().timers,
                                  kAcceptDeletionLimit);
  co_await std::move(deletion);
  env.host_notify_ui(pchat_ui::RequestsChanged{});
}

}  // namespace

p2p::Task<AcceptResult> accept_chat_request(std::shared_ptr<PchatService> service, core::ChatRequestRow request,
                                            RequestRoads roads, LinkRule link_rule) {
  PchatEnv& env = service->env();
  core::SqliteStore& store = *env.host_store();
  const std::int64_t now = env.host_now();
  std::optional<ReplyTarget> reply = load_reply_target(*service, request.chat_id);
  const auto id = chat_id_bytes(request.chat_id);
  // A damaged row stops here, before a link is used or a chat stored.
  if (!id || request.chat_key.size() != 32) co_return accept_failure("la solicitud guardada está dañada");

  // A chat that already exists was opened through the link once; the link is not used again.
  auto existing = core::get_direct_chat(store, request.chat_id);
  // A failed read counts as no chat, so the search for a staying chat and the link check still
  // run.
  const bool chat_exists = existing && *existing;
  if (!chat_exists) {
    // One chat with one person: beside a chat with them that stays, this request opens none.
    auto staying = chat_staying_beside(store, request);
    if (!staying) co_return accept_failure(staying.error().message);
    if (*staying) {
      // Both ways out of this branch return, so nothing below reads the moved request and roads.
      // The staying row is moved out only after the settling it was passed to has ended.
      auto settling = settle_beside(service, std::move(request), **staying, std::move(roads));
      if (auto settled = co_await std::move(settling); !settled) co_return accept_failure(settled.error());
      co_return AcceptOutcome{std::move(**staying)};
    }
  }
  if (!chat_exists && request.via == core::kChatViaLink) {
    // The link is used before the chat is stored, so under MustHold a link that no longer holds
    // opens no chat.
    auto used = core::use_chat_link(store, request.via_token, now);
    if (!used) co_return accept_failure(used.error().message);
    // Under Waived a link that no longer holds is passed over and the chat opens all the same; a
    // store error ends the accept under both rules.
    if (!*used && link_rule == LinkRule::MustHold) {
      co_await discard_used_up_request(service, std::move(request), roads);
      co_return LinkUsedUp{};
    }
  }

  auto chat = ensure_chat_record(*service, accepted_chat(request, *id, now));
  // The error is handed on as it stands, not through accept_failure, so it must already be a
  // sentence for the user.
  if (!chat) co_return tl::unexpected(std::move(chat.error()));
  // The user asked this person too: a chat of theirs still waiting gives way here, as it does
  // when the crossing is settled at once, so that one chat is left with the person.
  auto giving_way = give_way_to(service, *chat);
  co_await std::move(giving_way);
  // A failure here is still answered as one although the chat is stored. The request stays
  // pending, and the next accept finds the chat and skips the link step.
  if (auto set = core::set_chat_request_status(store, request.chat_id, core::kChatRequestAccepted); !set) {
    co_return accept_failure(set.error().message);
  }
  if (auto scrubbed = core::scrub_chat_request(store, request.chat_id); !scrubbed) {
    spdlog::warn("[PCHAT] no se pudo vaciar la solicitud aceptada: {}", scrubbed.error().message);
  }
  // The request in hand was read before the scrub, so it still names the items.
  std::vector<std::string> node_items{request.node_items};
  if (request.via == core::kChatViaLink) discard_link_siblings(store, request, node_items);

  // The chat is passed without a move because the outcome at the end still needs it.
  auto notice = p2p::boxed(send_accept_notice(service, request.chat_id, *chat, std::move(reply), roads.outbox_pass));
  auto deletion = finished_within(roads.delete_on_nodes(std::move(node_items)), *service->transport().timers,
                                  kAcceptDeletionLimit);
  // Waits for the slower of the two: with a notice done after 1 s and a deletion that hangs, this
  // ends at about 5 s. The limit covers the deletion alone.
  co_await side_by_side(std::move(notice), std::move(deletion));
  env.host_notify_ui(pchat_ui::ChatsChanged{});
  env.host_notify_ui(pchat_ui::RequestsChanged{});
  co_return AcceptOutcome{std::move(*chat)};
}

p2p::Task<tl::expected<std::optional<RequestOutcome>, std::string>> resolve_chat_request(
    std::shared_ptr<PchatService> service, Bytes peer, RequestRoads roads) {
  using Resolved = tl::expected<std::optional<RequestOutcome>, std::string>;
  PchatEnv& env = service->env();
  core::SqliteStore& store = *env.host_store();
  // The user's own id is brought into byte form so that it compares directly with peer.
  const Bytes own = p2p::PeerId::from_public_key(env.host_identity_keypair().public_key()).to_bytes();
  if (std::ranges::equal(peer, own)) {
    co_return RequestOutcome{"", RequestStatus::Unavailable, RequestReason::Self};
  }
  // The order of the checks decides the answer: a blocked person with whom a chat exists is
  // reported as blocked, not as an existing chat.
  auto blocked = core::is_peer_blocked(store, peer);
  if (!blocked) co_return tl::unexpected(request_store_error(blocked.error()));
  if (*blocked) co_return RequestOutcome{"", RequestStatus::Unavailable, RequestReason::Blocked};
  auto chat = core::get_direct_chat_by_peer(store, peer);
  if (!chat) co_return tl::unexpected(request_store_error(chat.error()));
  if (*chat) co_return RequestOutcome{(*chat)->chat_id, RequestStatus::Existing, RequestReason::None};
  auto pending = core::get_pending_request_from(store, peer);
  if (!pending) co_return tl::unexpected(request_store_error(pending.error()));
  if (!*pending) co_return Resolved(std::nullopt);

  // The person asked first: their request is read again and accepted in place of sending ours.
  auto request = core::get_chat_request(store, (*pending)->chat_id);
  if (!request) co_return accept_failure(request.error().message);
  // A request that is gone or already resolved settles nothing, and the caller goes on with its
  // own.
  if (!*request || (*request)->status != core::kChatRequestPending) co_return Resolved(std::nullopt);
  // No link rule is given, so MustHold applies: a request whose link is used up comes back as
  // LinkUsedUp, and the empty outcome lets the user's own request go out.
  auto accepted = co_await accept_chat_request(service, std::move(**request), roads);
  if (!accepted) co_return tl::unexpected(std::move(accepted.error()));
  if (std::holds_alternative<LinkUsedUp>(*accepted)) co_return Resolved(std::nullopt);
  // The id is taken from the outcome, not from the request: the two can differ when a chat that
  // stays took the request's place. LinkUsedUp is ruled out above, so the row is there to get.
  co_return RequestOutcome{std::get<core::DirectChatRow>(*accepted).chat_id, RequestStatus::Existing,
                           RequestReason::None};
}

}  // namespace corvetail::app::pchat
