#include "app/swarm_task/recon_serving.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/swarm_task/log_text.hpp"
#include "core/recon/recon_engine.hpp"
#include "core/store/messages_read.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace recon = core::recon;
using recon::RefusalReason;

recon::Response refused(RefusalReason reason) { return {recon::Refused::because(reason)}; }

/// The refusal a request earns before anything is read, or none when it may be answered.
std::optional<RefusalReason> request_refusal(const recon::Request& request, bool from_own_device) {
  if (request.scope.class_ != recon::kGroupHistoryClass) return RefusalReason::UnknownClass;
  if (!recon::scope_group_id(request.scope)) return RefusalReason::BadRequest;
  if (const auto* round = std::get_if<recon::Reconcile>(&request.op)) {
    if (round->payload.empty()) return RefusalReason::BadRequest;
    if (round->payload.front() != core::kReconFingerprintAlgorithm) return RefusalReason::UnknownAlgorithm;
  } else if (!std::holds_alternative<recon::Fetch>(request.op)) {
    return RefusalReason::UnknownOperation;
  }
  if (!from_own_device) return RefusalReason::NotReconciling;
  return std::nullopt;
}

recon::Response answer_round(const recon::Reconcile& round, const std::string& group_id, core::SqliteStore& store) {
  auto keys = core::list_message_keys(store, group_id, core::MessageKeyFilter::all());
  if (!keys) {
    spdlog::warn("[RECON-SERVE] {}: no se pudo leer el conjunto propio: {}", truncate_utf8(group_id, 8),
                 keys.error().message);
    return refused(RefusalReason::Other);
  }
  std::vector<core::ReconItem> items;
  items.reserve(keys->size());
  for (const auto& key : *keys) {
    items.push_back({static_cast<std::uint64_t>(key.timestamp), Bytes(key.id.begin(), key.id.end())});
  }
  // The engine takes a sorted list; sorting here keeps that true whatever order the store uses.
  std::sort(items.begin(), items.end());
  const core::ReconLimits limits{recon::kPayloadMax, recon::kPayloadMax, core::ReconLimits{}.max_rounds};
  auto reply = core::respond(items, round.key, round.want, round.payload, limits);
  if (!reply) return refused(RefusalReason::BadRequest);
  return {recon::ReconcileReply{std::move(*reply), items.size()}};
}

void append_row(Bytes& rows, const Bytes& encoded) {
  const auto size = static_cast<std::uint32_t>(encoded.size());
  for (int shift = 24; shift >= 0; shift -= 8) rows.push_back(static_cast<std::uint8_t>(size >> shift));
  rows.insert(rows.end(), encoded.begin(), encoded.end());
}

// Rows go out in the order asked until either cap would be passed; what is left then is
// neither sent nor listed as unavailable, and `has_more` tells the asker to ask again.
recon::Response answer_fetch(const recon::Fetch& fetch, const std::string& group_id, core::SqliteStore& store,
                             ReconServeCaps caps) {
  recon::FetchReply reply;
  std::size_t rows = 0;
  for (const auto& item : fetch.items) {
    const std::string id(item.id.begin(), item.id.end());
    auto message = core::get_message(store, group_id, id);
    if (!message || !*message || !recon::row_fits(**message)) {
      reply.unavailable.push_back(item);
      continue;
    }
    const Bytes encoded = core::encode_chat_message(**message);
    if (rows == caps.rows || reply.messages_data.size() + 4 + encoded.size() > caps.bytes) {
      reply.has_more = true;
      break;
    }
    append_row(reply.messages_data, encoded);
    ++rows;
  }
  return {std::move(reply)};
}

std::string_view operation_label(const recon::Request& request) {
  return std::holds_alternative<recon::Fetch>(request.op) ? "pedir" : "ronda";
}

}  // namespace

recon::Response answer_recon_request(const recon::Request& request, bool from_own_device, core::SqliteStore& store,
                                     ReconServeCaps caps) {
  if (auto refusal = request_refusal(request, from_own_device)) return refused(*refusal);
  const auto group_id = *recon::scope_group_id(request.scope);
  if (const auto* round = std::get_if<recon::Reconcile>(&request.op)) return answer_round(*round, group_id, store);
  return answer_fetch(std::get<recon::Fetch>(request.op), group_id, store, caps);
}

void handle_recon_event(core::ReconBehaviour& recon, core::ReconEvent event, const SwarmTaskContext& context) {
  using Event = core::ReconEvent;
  using Channel = p2p::request_response::ResponseChannel<recon::Response>;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    using Exchanged = decltype(message->message);
    auto* request = std::get_if<Exchanged::Request>(&message->message.value);
    if (request == nullptr) return;
    const auto& peer = message->peer;
    const bool own_device = peer.to_bytes() == context.own_peer_id || context.is_sibling_device(peer);
    auto refusal = request_refusal(request->request, own_device);
    if (!refusal && !context.store) refusal = RefusalReason::Other;
    if (refusal) {
      spdlog::debug("[RECON-SERVE] {} op={} rechazada ({})", peer_id_short(peer), operation_label(request->request),
                    recon::Refused::because(*refusal).text());
      (void)recon.send_response(std::move(request->channel), refused(*refusal));
      return;
    }
    // Reading the store and answering the round is blocking work: it runs off the network
    // task and answers on the channel itself (the channel is safe to answer from any thread).
    auto job = std::make_shared<std::pair<recon::Request, Channel>>(std::move(request->request),
                                                                              std::move(request->channel));
    context.spawn([job, store = context.store] {
      (void)job->second.send(answer_recon_request(job->first, true, *store));
    });
  } else if (auto* failed = std::get_if<Event::InboundFailure>(&event.value)) {
    if (failed->error.kind == p2p::request_response::InboundFailure::Kind::ResponseOmission) {
      spdlog::debug("[RECON-SERVE] a {} sin respuesta: {}", peer_id_short(failed->peer), failed->error.display());
    } else {
      spdlog::warn("[RECON-SERVE] a {} falló: {}", peer_id_short(failed->peer), failed->error.display());
    }
  }
}

}  // namespace corvetail::app::swarm_task
