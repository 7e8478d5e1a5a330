#include "app/outbound/live_send.hpp"

#include <spdlog/spdlog.h>

#include "app/state/state_publish.hpp"
#include "core/identity/topics.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// A store that cannot tell a chat from a group sends the envelope the chat's way: a chat's
// envelope never goes out without the live outbox.
bool names_private_chat(const AppState& state, const std::string& group_id) {
  auto store = state.store_cell->get();
  if (!store) return false;
  if (state.private_chat_ids->lists(group_id)) return true;
  auto direct = core::is_direct_chat(*store, group_id);
  return !direct || *direct;
}

}  // namespace

void publish_live_send(const AppState& state, const std::string& group_id, const std::string& msg_id,
                       Bytes envelope) {
  std::string topic = core::group_topic(group_id);
  if (!names_private_chat(state, group_id)) {
    publish(state, std::move(topic), std::move(envelope));
    return;
  }
  const std::string short_msg(utf8_prefix(msg_id, 8));
  if (auto stored = core::enqueue_live_outbox(*state.store_cell->get(), msg_id, group_id, envelope,
                                              core::store_now_seconds());
      !stored) {
    spdlog::warn("[LIVE] no se pudo guardar el envío {} antes de publicarlo: {}", short_msg, stored.error().message);
  }
  SwarmCommandSender tx = state.swarm_tx;
  auto offered = tx.try_send(SwarmCommand{command::PublishLive{std::move(topic), msg_id, std::move(envelope)}});
  if (!offered) {
    const bool closed = offered.error().kind == p2p::SendError<SwarmCommand>::Kind::Closed;
    spdlog::warn("[NET] Publicación de un chat privado sin {} en la cola de comandos: {} espera a reintentarse",
                 closed ? "hilo de red" : "sitio", short_msg);
  }
}

}  // namespace corvetail::app
