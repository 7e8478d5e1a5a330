/*
 * Lifts a block in store order: the block entry goes first, then the person's blocked chats change
 * state, and only then are those chats started and the interface told. Starting comes after the
 * whole pass over the list, so no chat starts while others of the same person still wait for their
 * new state.
 */
#include "app/pchat/service/peer_unblock.hpp"

#include "app/pchat/requests/resolve_block.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

/// A chat the user asked for and the person never accepted still waits for that answer.
std::int64_t state_after_unblock(const core::DirectChatRow& chat) {
  return chat.created_by_me && chat.peer_pseudo.empty() ? core::kDirectChatWaiting : core::kDirectChatActive;
}

/// The ids of the person's chats brought back, in the store's order.
tl::expected<std::vector<std::string>, std::string> revive_blocked_chats(core::SqliteStore& store, ByteView peer) {
  auto chats = core::list_direct_chats(store);
  if (!chats) return tl::unexpected(request_store_error(chats.error()));
  std::vector<std::string> revived;
  for (const auto& chat : *chats) {
    // Chats of this person in any other state are passed over, so they are neither rewritten nor
    // started again.
    if (chat.state != core::kDirectChatBlocked || !std::ranges::equal(chat.peer, peer)) continue;
    if (auto set = core::set_direct_chat_state(store, chat.chat_id, state_after_unblock(chat)); !set) {
      return tl::unexpected(request_store_error(set.error()));
    }
    revived.push_back(chat.chat_id);
  }
  return revived;
}

}  // namespace

std::string unblocked_setting_key(ByteView peer) { return "pchat:unblocked:" + hex_encode(peer); }

tl::expected<void, std::string> unblock_person(PchatService& service, ByteView peer) {
  auto& env = service.env();
  core::SqliteStore& store = *env.host_store();
  auto removed = core::unblock_peer(store, peer);
  if (!removed) return tl::unexpected(request_store_error(removed.error()));
  // The time is written only when a block was really removed. The chats are looked through either
  // way, so calling again after a store failure still revives those left blocked.
  if (*removed) service.config_set(unblocked_setting_key(peer), std::to_string(env.host_now()));
  auto revived = revive_blocked_chats(store, peer);
  if (!revived) return tl::unexpected(std::move(revived.error()));
  for (const auto& chat_id : *revived) start_direct_chat(service, chat_id);
  env.host_notify_ui(pchat_ui::BlockedChanged{});
  if (!revived->empty()) env.host_notify_ui(pchat_ui::ChatsChanged{});
  return {};
}

}  // namespace corvetail::app::pchat
