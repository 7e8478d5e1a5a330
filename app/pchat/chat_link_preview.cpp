#include "app/pchat/chat_link_preview.hpp"

#include <algorithm>

#include "app/records/pchat_words.hpp"
#include "core/crypto/pchat_link.hpp"
#include "core/identity/display_name.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint64_t kMemberNameSenders = 5000;

/// A chat still waiting for the person's answer is none to open: the user's request may never
/// have reached them (a link revoked or used up, an inbox renewed), and the new link asks again.
std::string existing_chat_id(core::SqliteStore& store, ByteView peer) {
  const auto chat = core::get_direct_chat_by_peer(store, peer);
  if (!chat || !*chat || (*chat)->state == core::kDirectChatWaiting) return {};
  return (*chat)->chat_id;
}

}  // namespace

ChatLinkPreview chat_link_preview(std::string_view link_text, ByteView own_peer, std::uint64_t now_secs,
                                  core::SqliteStore& store) {
  ChatLinkPreview preview;
  const auto link = core::parse_link_v1(link_text);
  if (!link) {
    preview.reason = link.error() == core::RecordError::BadSignature ? "bad_signature" : "bad_format";
    return preview;
  }
  preview.peer_id = core::peer_id_text_or_empty(link->peer);
  preview.name = core::clean_display_name(link->name);
  preview.kind = chat_link_kind_word(link->kind);
  // The link's rules bound the expiry to the signed 64-bit range.
  preview.expires_at = static_cast<std::int64_t>(link->expires_at);
  if (std::ranges::equal(link->peer, own_peer)) {
    preview.reason = "self";
    return preview;
  }
  const bool expired = link->expires_at != 0 && now_secs >= link->expires_at;
  preview.valid = !expired;
  preview.reason = expired ? "expired" : "";
  preview.existing_chat_id = existing_chat_id(store, link->peer);
  return preview;
}

std::string group_member_name(core::SqliteStore& store, std::string_view group_id, std::string_view peer_id_text) {
  const auto peer = p2p::PeerId::from_str(peer_id_text);
  if (!peer) return {};
  const Bytes peer_bytes = peer->to_bytes();
  const auto senders = core::list_group_senders(store, group_id, kMemberNameSenders);
  if (!senders) return {};
  for (const auto& sender : *senders) {
    if (sender.peer_id == peer_bytes) return core::clean_display_name(sender.name);
  }
  return {};
}

}  // namespace corvetail::app
