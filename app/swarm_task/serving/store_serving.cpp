#include "app/swarm_task/serving/store_serving.hpp"

#include <spdlog/spdlog.h>

#include "app/program/log_text.hpp"
#include "core/node/store_server_gate.hpp"

namespace corvetail::app::swarm_task {

using core::store_wire::StoreOp;
using core::store_wire::StoreReply;

StoreReply serve_store_op(const StoreOp& op) {
  if (std::holds_alternative<core::store_wire::Hello>(op)) return core::store_wire::HelloReply{false, false};
  return core::store_wire::Refused::because(core::store_wire::RefuseReason::NotServed);
}

StoreReply answer_store_request(const StoreOp& op, std::uint64_t now_seconds) {
  if (auto refusal = core::store_wire::store_request_refusal(op, now_seconds)) return *refusal;
  return serve_store_op(op);
}

void handle_store_event(core::StoreServerBehaviour& store, core::StoreServerEvent event, std::uint64_t now_seconds) {
  using Event = core::StoreServerEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    using Exchanged = decltype(message->message);
    auto* request = std::get_if<Exchanged::Request>(&message->message.value);
    if (request == nullptr) return;  // the node never asks on this protocol
    auto refusal = core::store_wire::store_request_refusal(request->request, now_seconds);
    spdlog::debug("[STORE-SERVE] {} operación {}: {}", peer_id_short(message->peer), request->request.index(),
                  refusal ? "rechazada" : "servida");
    auto answer = refusal ? std::move(*refusal) : serve_store_op(request->request);
    if (store.send_response(std::move(request->channel), std::move(answer))) {
      spdlog::debug("[STORE-SERVE] {} ya no espera la respuesta", peer_id_short(message->peer));
    }
  } else if (auto* failed = std::get_if<Event::InboundFailure>(&event.value)) {
    spdlog::debug("[STORE-SERVE] a {} falló: {}", peer_id_short(failed->peer), failed->error.display());
  }
}

}  // namespace corvetail::app::swarm_task
