#include "app/pchat/requests/request_beside_chat.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/requests/crossed_requests.hpp"
#include "app/pchat/requests/resolve_accept_notice.hpp"
#include "app/pchat/requests/resolve_block.hpp"
#include "app/program/log_text.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_requests.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr auto kBesideDeletionLimit = std::chrono::seconds(5);

/// When the person made the request, by their clock (a crossing compares it with what named the
/// inbox the user's request last went to).
std::int64_t made_at(const core::ChatRequestRow& request) {
  return request.created_at < 0 ? 0 : request.created_at;
}

/// The user's request for `staying`, when it still waits, goes again as for a request that
/// crossed it: to where the request says they read (where it went before, when it names none).
p2p::Task<void> ask_again_for(std::shared_ptr<PchatService> service, core::ChatRequestRow request,
                              core::DirectChatRow staying, std::optional<ReplyTarget> reply) {
  if (staying.state != core::kDirectChatWaiting) co_return;
  inbox_outcome::Crossed crossed;
  crossed.own_chat_id = staying.chat_id;
  crossed.their_chat_id = request.chat_id;
  if (reply) {
    crossed.reply_inbox_addr = std::move(reply->inbox_addr);
    crossed.reply_kem_pk = std::move(reply->kem_pk);
  }
  crossed.their_made_at = made_at(request);
  auto asking = ask_them_again(std::move(service), std::move(crossed));
  co_await std::move(asking);
}

}  // namespace

Result<std::optional<core::DirectChatRow>> chat_staying_beside(core::SqliteStore& store,
                                                               const core::ChatRequestRow& request) {
  auto chats = core::list_direct_chats(store);
  if (!chats) return tl::unexpected(chats.error());
  std::optional<core::DirectChatRow> staying;
  for (core::DirectChatRow& chat : *chats) {
    if (chat.peer != request.requester_peer || chat.chat_id == request.chat_id) continue;
    // The person already talks with the user there: whatever its id, that chat stays.
    if (chat.state == core::kDirectChatActive) return std::move(chat);
    const bool waits_with_smaller_id =
        chat.state == core::kDirectChatWaiting && chat.created_by_me && chat.chat_id < request.chat_id;
    if (waits_with_smaller_id && (!staying || chat.chat_id < staying->chat_id)) staying = std::move(chat);
  }
  return staying;
}

p2p::Task<tl::expected<void, std::string>> settle_beside(std::shared_ptr<PchatService> service,
                                                         core::ChatRequestRow request, core::DirectChatRow staying,
                                                         RequestRoads roads) {
  PchatEnv& env = service->env();
  std::optional<ReplyTarget> reply = load_reply_target(*service, request.chat_id);
  if (auto deleted = core::delete_chat_request(*env.host_store(), request.chat_id); !deleted) {
    co_return tl::unexpected(deleted.error().message);
  }
  delete_reply_target(*service, request.chat_id);
  spdlog::info("[PCHAT] la solicitud del chat {} se resuelve en el chat {}, que ya tienes con esa persona",
               short_id(request.chat_id), short_id(staying.chat_id));
  auto asking = p2p::boxed(ask_again_for(service, request, std::move(staying), std::move(reply)));
  auto deletion =
      finished_within(roads.delete_on_nodes({request.node_items}), *service->transport().timers, kBesideDeletionLimit);
  co_await side_by_side(std::move(asking), std::move(deletion));
  env.host_notify_ui(pchat_ui::RequestsChanged{});
  co_return tl::expected<void, std::string>{};
}

}  // namespace corvetail::app::pchat
