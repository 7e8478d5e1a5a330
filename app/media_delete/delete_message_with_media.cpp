#include "app/media_delete/delete_message_with_media.hpp"

#include <spdlog/spdlog.h>

#include "app/media_delete/media_retraction.hpp"
#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/state/open_account.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/messaging/message_withdrawal.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/messaging/withdrawn_media.hpp"
#include "core/store/message_deletions.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "core/util/media_names.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

inline constexpr const char* kNotOwnMedia = "Solo puedes eliminar tu propia media";

/// The media id the deletion withdraws: the message's own, unless it is an album card (whose
/// object belongs to the album) or an id that is no plain file name.
std::string deletable_media_cid(const std::optional<core::ChatMessage>& message) {
  if (!message || message->media_type == core::kAlbumCardMediaType) return {};
  return core::is_safe_media_name(message->media_cid) ? message->media_cid : std::string();
}

/// The objects that go with the withdrawn media `cid`: its thumbnail and HLS pieces too, read
/// while the message row still names them (a failed read leaves the media alone to go).
std::vector<std::string> withdrawn_pieces(core::SqliteStore& store, const std::string& group_id,
                                          const std::string& message_id, const std::string& cid) {
  if (cid.empty()) return {};
  auto pieces = core::list_message_media_pieces(store, group_id, message_id);
  return pieces ? std::move(*pieces) : std::vector<std::string>{cid};
}

}  // namespace

tl::expected<void, std::string> delete_message_with_media(const AppState& state, InterfaceEvents& events,
                                                          const std::string& message_id, const std::string& group_id) {
  auto open = open_account(state);
  if (!open) return tl::unexpected(open.error());
  auto& store = *open->store;
  auto message = core::get_message(store, group_id, message_id);
  if (!message) return tl::unexpected(message.error().message);
  const std::string cid = deletable_media_cid(*message);
  const auto pieces = withdrawn_pieces(store, group_id, message_id, cid);
  auto deletion = publish_media_retraction(state, *open, message_id, group_id, cid);
  if (!deletion) return tl::unexpected(deletion.error());
  // Still on its way out: it goes no further, now or after a restart.
  state.live_send_room->withdraw(group_id, message_id);
  if (auto marked = core::mark_message_absent(store, group_id, message_id, core::store_now_seconds()); !marked) {
    return tl::unexpected(marked.error().message);
  }
  // A group's members who are elsewhere now get the withdrawal later, with this node's history.
  // Keeping it may push others out past the group's bounds: the members' that wait for their
  // rows stay before strangers', as far as the store's own proof tells them apart.
  if (auto private_chat = core::is_direct_chat(store, group_id); private_chat && !*private_chat) {
    core::SignalMembers members(store, group_id, {});
    (void)core::record_message_deletions(store, std::span(&deletion->signal, 1),
                                         [&members](ByteView signer) { return members.counts(signer); });
  }
  state.media_neighbours->note_retired_message(state, group_id, message_id, cid);
  if (!cid.empty()) {
    state.media_neighbours->apply_lethe_retraction(state, deletion->signal, pieces);
    // An object is no longer followed on its way to storage nodes once its files are gone.
    for (const auto& removed : core::remove_unreferenced_media(store, open->identity->account_folder, pieces)) {
      state.network_uploads->untrack_upload(removed);
    }
  }
  events.emit("message-deleted", to_json(swarm_task::MessageDeleted{message_id, group_id, cid}));
  spdlog::info("[CMD] delete_media: deleted message {} in group {} (capa 2 retirada)", truncate_utf8(message_id, 8),
               truncate_utf8(group_id, 8));
  return {};
}

tl::expected<void, std::string> delete_own_message_with_media(const AppState& state, InterfaceEvents& events,
                                                              const std::string& message_id,
                                                              const std::string& group_id) {
  auto open = open_account(state);
  if (!open) return tl::unexpected(open.error());
  auto sender = core::get_message_sender(*open->store, group_id, message_id);
  if (!sender) return tl::unexpected(sender.error().message);
  if (!*sender || **sender != open->identity->peer_id.to_bytes()) return tl::unexpected<std::string>(kNotOwnMedia);
  return delete_message_with_media(state, events, message_id, group_id);
}

}  // namespace corvetail::app
