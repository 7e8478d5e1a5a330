/*
 * Handles the events of three request-response protocols and sends the queries and pin requests of
 * two of them. Replica queries are the only ones with state: a sender waits under its request id
 * until a response or failure arrives, while the asking command holds the matching receiver.
 * Directory and pin events are answered or logged on the spot. Requests and responses share one
 * message variant, with the request at index 0 and the response at index 1.
 */
#include "app/swarm_task/discovery/archive_exchanges.hpp"

#include <spdlog/spdlog.h>

#include "core/store/groups_directory.hpp"

namespace corvetail::app::swarm_task {

void ReplicaQueries::send(command::ReplQuery asked, core::ReplQueryBehaviour& member) {
  std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>> answers;
  answers.reserve(asked.peers.size());
  for (const auto& peer : asked.peers) {
    auto [sender, receiver] = p2p::oneshot<Result<core::ReplQueryResponse>>();
    const auto id = member.send_request(peer, core::ReplQueryRequest{asked.group_id}).value;
    // A request id filed again replaces the old entry, whose waiter sees its answer closed.
    pending_.insert_or_assign(id, std::move(sender));
    // Added for every peer in the order asked, so the command can match answers to peers by
    // position.
    answers.push_back(std::move(receiver));
  }
  (void)asked.reply.send(std::move(answers));
}

void ReplicaQueries::handle_event(core::ReplQueryEvent& event) {
  using Event = core::ReplQueryEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    auto* response = std::get_if<1>(&message->message.value);
    if (response == nullptr) return;  // an inbound query: this node answers none
    const auto found = pending_.find(response->request_id.value);
    // An id no longer on file has no waiter left, so its response is dropped.
    if (found == pending_.end()) return;
    (void)found->second.send(response->response);
    pending_.erase(found);
  } else if (auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::warn("[REPL-Q] consulta a {} falló: {}", failure->peer.to_base58(), failure->error.display());
    // Erasing destroys the sender unused, and that closes the receiver: the waiting command learns
    // of the failure without a value being sent.
    pending_.erase(failure->request_id.value);
  }
}

void handle_dir_sync_event(core::DirSyncEvent& event, core::DirSyncBehaviour& member) {
  using Event = core::DirSyncEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    auto* request = std::get_if<0>(&message->message.value);
    // A response needs no handling, so only requests go on from here.
    if (request == nullptr) return;
    spdlog::info("[DIR-SYNC] Serving empty directory to {} (retired)", message->peer.to_base58());
    (void)member.send_response(std::move(request->channel), core::DirSyncResponse{core::encode_group_list({})});
  } else if (auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::debug("[DIR-SYNC] Request to {} failed: {} (peer may not support dir-sync)", failure->peer.to_base58(),
                  failure->error.display());
  } else if (auto* inbound = std::get_if<Event::InboundFailure>(&event.value)) {
    spdlog::debug("[DIR-SYNC] Serve to {} failed: {}", inbound->peer.to_base58(), inbound->error.display());
  }
}

void handle_pin_request_event(core::PinRequestEvent& event, core::PinRequestBehaviour& member) {
  using Event = core::PinRequestEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    if (auto* request = std::get_if<0>(&message->message.value)) {
      (void)member.send_response(std::move(request->channel), static_cast<std::uint8_t>(core::PinStatus::Rejected));
      return;
    }
    // The request case has returned above, so the variant holds a response here and std::get
    // cannot throw.
    const auto& response = std::get<1>(message->message.value);
    spdlog::info("[SMART-PIN] Nerve {} responded: {}", message->peer.to_base58(),
                 core::pin_status_name(response.response));
  } else if (auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    spdlog::warn("[SMART-PIN] Pin request to {} failed: {}", failure->peer.to_base58(), failure->error.display());
  }
}

std::size_t send_smart_pins(const command::SmartPin& asked, core::PinRequestBehaviour& member,
                            const SharedPeerSet& nerve_peers, const std::vector<p2p::PeerId>& connected) {
  // Only tries the lock, so the network task never waits for another holder of the set. A busy set
  // gives no value, which is different from an empty result: both send nothing, but they are
  // logged apart.
  auto known = nerve_peers.try_intersect(connected);
  if (!known) {
    spdlog::warn("[SMART-PIN] nerve_peer_ids lock contended, skipping {} pin requests", asked.pins.size());
    return 0;
  }
  spdlog::info("[SMART-PIN] nerve_peer_ids={}, connected_peers={}", known->members, connected.size());
  const auto& nerves = known->found;
  if (nerves.empty()) {
    spdlog::info("[SMART-PIN] No connected nerves found, skipping {} pin requests", asked.pins.size());
    return 0;
  }
  std::size_t sent = 0;
  for (const auto& pin : asked.pins) {
    // Every pin goes to every connected nerve, so 3 pins and 2 nerves make 6 requests. The count
    // covers requests handed over, not pins accepted; the answers arrive later as events.
    for (const auto& nerve : nerves) {
      (void)member.send_request(nerve, pin);
      ++sent;
    }
  }
  spdlog::info("[SMART-PIN] Sent {} pin requests ({} CIDs x {} nerves)", sent, asked.pins.size(), nerves.size());
  return sent;
}

}  // namespace corvetail::app::swarm_task
