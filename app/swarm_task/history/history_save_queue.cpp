/*
 * Hands received history items over to the single saver and counts those whose save has not
 * finished. An item counts from just before its send until the saver reports back, so the count
 * includes the one being saved as well as those still in the channel. The receiving end leaves the
 * object at most once, under the mutex, which sending does not take.
 */
#include "app/swarm_task/history/history_save_queue.hpp"

#include <spdlog/spdlog.h>

#include <bit>

#include "p2p/identity/peer_id_format.hpp"

namespace corvetail::app::swarm_task {
std::string_view history_reply_label(const HistoryReply& item) {
  if (std::holds_alternative<PageReply>(item.value)) return "la página de historial";
  if (std::holds_alternative<ByIdReply>(item.value)) return "lo pedido por identificador";
  return "el fallo de una petición de historial";
}

const p2p::PeerId& history_reply_peer(const HistoryReply& item) {
  if (const auto* page = std::get_if<PageReply>(&item.value)) return page->responder;
  if (const auto* rows = std::get_if<ByIdReply>(&item.value)) return rows->responder;
  return std::get<RequestFailed>(item.value).peer;
}

std::optional<p2p::Receiver<HistoryReply>> HistorySaveQueue::take_receiver() {
  std::lock_guard lock(mutex_);
  auto taken = std::move(receiver_slot_);
  // Moving out of an optional leaves it engaged, so without this reset a second call would hand
  // out a moved-from receiver.
  receiver_slot_.reset();
  return taken;
}

bool enqueue_history_save(HistorySaveQueue& queue, HistoryReply item) {
  // Powers of two from 8: a long backlog costs a handful of lines, not one per item.
  const auto waiting = queue.backlog_.fetch_add(1) + 1;
  if (waiting >= 8 && std::has_single_bit(waiting)) {
    spdlog::warn("[SYNC-SAVE] {} páginas de historial (o pedidos, o fallos) esperando a guardarse", waiting);
  }
  auto sent = queue.sender_.try_send(std::move(item));
  if (sent) return true;
  // The item was counted before the send, since a quick saver could otherwise finish it first and
  // wrap the unsigned count below zero; a refused item takes its count back.
  queue.backlog_.fetch_sub(1);
  const auto& dropped = sent.error().value;
  if (sent.error().kind == p2p::SendError<HistoryReply>::Kind::Closed) {
    spdlog::error("[SYNC-SAVE] sin guardador: {} de {} se descarta", history_reply_label(dropped),
                  history_reply_peer(dropped).to_base58());
  } else {
    spdlog::warn("[SYNC-SAVE] la cola del guardador está llena: {} de {} se descarta y cuenta como fallida",
                 history_reply_label(dropped), history_reply_peer(dropped).to_base58());
  }
  return false;
}

}  // namespace corvetail::app::swarm_task
