#include "app/outbound/live_send.hpp"

#include <spdlog/spdlog.h>

#include "core/identity/topics.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// A store that cannot tell a chat from a group sends the envelope the chat's way: a chat's
// envelope is never bounded as a group's.
LiveAudience audience_of(const AppState& state, const std::string& group_id, core::SqliteStore& store) {
  if (state.private_chat_ids->lists(group_id)) return LiveAudience::PrivateChat;
  auto direct = core::is_direct_chat(store, group_id);
  return !direct || *direct ? LiveAudience::PrivateChat : LiveAudience::Group;
}

}  // namespace

void publish_live_send(const AppState& state, const std::string& group_id, const std::string& msg_id,
                       Bytes envelope) {
  auto store = state.store_cell->get();
  const std::string short_msg(utf8_prefix(msg_id, 8));
  if (!store) {
    spdlog::warn("[LIVE] sin almacén: el envío {} no sale", short_msg);
    return;
  }
  const LiveAudience audience = audience_of(state, group_id, *store);
  if (auto stored = core::enqueue_live_outbox(*store, msg_id, group_id, envelope, core::store_now_seconds()); !stored) {
    spdlog::warn("[LIVE] no se pudo guardar el envío {} antes de publicarlo: {}", short_msg, stored.error().message);
  }
  SwarmCommandSender tx = state.swarm_tx;
  auto offered = tx.try_send(
      SwarmCommand{command::PublishLive{core::group_topic(group_id), msg_id, std::move(envelope), audience}});
  if (!offered) {
    const bool closed = offered.error().kind == p2p::SendError<SwarmCommand>::Kind::Closed;
    spdlog::warn("[NET] Publicación sin {} en la cola de comandos: {} espera a reintentarse",
                 closed ? "hilo de red" : "sitio", short_msg);
  }
}

}  // namespace corvetail::app
