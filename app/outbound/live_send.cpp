#include "app/outbound/live_send.hpp"

#include <spdlog/spdlog.h>

#include "core/identity/topics.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kNotStored = "No se pudo guardar el envío para mandarlo: inténtalo de nuevo.";
constexpr const char* kNoStore = "La cuenta aún no está abierta: inténtalo de nuevo en un momento.";
constexpr const char* kGroupGone = "Este grupo ya no existe: quien lo creó lo borró. Tu envío no salió.";

// A store that cannot tell a chat from a group sends the envelope the chat's way: a chat's
// envelope is never bounded as a group's.
LiveAudience audience_of(const AppState& state, const std::string& group_id, core::SqliteStore& store) {
  if (state.private_chat_ids->lists(group_id)) return LiveAudience::PrivateChat;
  auto direct = core::is_direct_chat(store, group_id);
  return !direct || *direct ? LiveAudience::PrivateChat : LiveAudience::Group;
}

}  // namespace

std::optional<std::string> live_send_refusal(const AppState& state, const std::string& group_id) {
  auto store = state.store_cell->get();
  if (!store) return kNoStore;
  // A screen that still shows the group a moment after its creator's deletion came must not
  // store a send nobody will take, nor wait for someone of a group that is gone.
  if (auto deleted = core::group_deletion_kept(*store, group_id); deleted && *deleted) return kGroupGone;
  return state.live_send_room->refusal(group_id, audience_of(state, group_id, *store));
}

namespace {

void hand_over(const AppState& state, const std::string& group_id, const std::string& msg_id, Bytes envelope,
               LiveAudience audience) {
  SwarmCommandSender tx = state.swarm_tx;
  auto offered = tx.try_send(
      SwarmCommand{command::PublishLive{core::group_topic(group_id), msg_id, std::move(envelope), audience}});
  if (offered) return;
  const bool closed = offered.error().kind == p2p::SendError<SwarmCommand>::Kind::Closed;
  // The row is there: the outbox counts the send as parked and reads it back at its next flush.
  (void)state.live_send_room->park(group_id, audience, msg_id);
  spdlog::warn("[NET] Publicación sin {} en la cola de comandos: {} espera a reintentarse",
               closed ? "hilo de red" : "sitio", message_chars(msg_id));
}

/// Whether the row was written.
bool store_row(core::SqliteStore& store, const std::string& group_id, const std::string& msg_id, ByteView envelope) {
  auto stored = core::enqueue_live_outbox(store, msg_id, group_id, envelope, core::store_now_seconds());
  if (stored) return true;
  spdlog::warn("[LIVE] no se pudo guardar el envío {} antes de publicarlo: {}", message_chars(msg_id),
               stored.error().message);
  return false;
}

}  // namespace

std::optional<std::string> publish_stored_live_send(const AppState& state, const std::string& group_id,
                                                    const std::string& msg_id, Bytes envelope) {
  auto store = state.store_cell->get();
  if (!store) {
    spdlog::warn("[LIVE] sin almacén: el envío {} no sale", message_chars(msg_id));
    return kNoStore;
  }
  // Checked again where the place is taken: senders on other threads may have filled it since
  // the first check.
  const auto audience = audience_of(state, group_id, *store);
  if (auto refused = state.live_send_room->reserve(group_id, audience, msg_id)) return refused;
  // Without its row the send would be acknowledged and then lost with the process.
  if (!store_row(*store, group_id, msg_id, envelope)) {
    state.live_send_room->release(msg_id);
    return kNotStored;
  }
  hand_over(state, group_id, msg_id, std::move(envelope), audience);
  return std::nullopt;
}

void publish_live_send(const AppState& state, const std::string& group_id, const std::string& msg_id,
                       Bytes envelope) {
  auto store = state.store_cell->get();
  if (!store) {
    spdlog::warn("[LIVE] sin almacén: el envío {} no sale", message_chars(msg_id));
    return;
  }
  (void)store_row(*store, group_id, msg_id, envelope);
  hand_over(state, group_id, msg_id, std::move(envelope), audience_of(state, group_id, *store));
}

}  // namespace corvetail::app
