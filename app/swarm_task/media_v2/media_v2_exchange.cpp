#include "app/swarm_task/media_v2/media_v2_exchange.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/swarm_task/connection_lost.hpp"
#include "app/swarm_task/media_v2/media_v2_admission.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {

namespace {

using Message = p2p::request_response::RequestResponseMessage<core::MediaV2Request, core::MediaV2Response>;
using Channel = p2p::request_response::ResponseChannel<core::MediaV2Response>;

// Lines a peer's requests can write, as often as it asks.
p2p::LogBudget inbound_failure_log{"[MEDIA-V2]", "inbound failure"};
p2p::LogBudget slow_reply_log{"[MEDIA-V2]", "slow reply"};
p2p::LogBudget held_log{"[MEDIA-V2]", "range held behind a copy test"};

/// "conn=<id>:<label>" for each open connection of the peer, joined with ",".
std::string connections_text(const PeerLinks& links, const p2p::PeerId& peer) {
  std::string text;
  auto found = links.find(peer);
  if (found == links.end()) return text;
  for (const auto& [id, link] : found->second) {
    if (!text.empty()) text += ",";
    text += "conn=" + std::to_string(id.value) + ":" + link.label;
  }
  return text;
}

// Whether [a, a + a_length) and [b, b + b_length) share a byte; never overflows.
bool ranges_meet(std::uint64_t a, std::uint64_t a_length, std::uint64_t b, std::uint64_t b_length) {
  if (a_length == 0 || b_length == 0) return false;
  return a <= b ? b - a < a_length : a - b < b_length;
}

long long whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

void MediaV2Exchange::request_meta(command::RequestMediaChunk asked, MediaV2Sender& sender) {
  core::MediaV2Request request = core::MediaV2MetaRequest{std::move(asked.cid)};
  const auto id = sender.send_request(asked.peer, request);
  pending_.insert_or_assign(id,
                            MediaV2Pending{MetaReplyDelivery{std::move(asked.reply)}, std::move(request), 0, asked.peer});
}

void MediaV2Exchange::request_range(command::RequestChunkRange asked, MediaV2Sender& sender, p2p::Instant now) {
  // Stamped before the send, so that the ledger knows of the request even if the send fails at once.
  const auto ledger_id =
      parts_.ledger->ledger_mark_sent(asked.ledger_value, asked.peer, asked.cid, asked.offset, asked.length, now);
  std::optional<p2p::Instant> test_until;
  if (asked.copy_test_limit > p2p::Duration::zero()) test_until = now + asked.copy_test_limit;
  core::MediaV2Request request = core::MediaV2ChunkRequest{std::move(asked.cid), asked.offset, asked.length};
  const auto id = sender.send_request(asked.peer, request);
  pending_.insert_or_assign(id, MediaV2Pending{LedgerReplyDelivery{parts_.ledger, ledger_id, std::move(asked.reply)},
                                               std::move(request), 0, asked.peer, test_until});
}

// A test whose time is up no longer holds anything back, even before the upkeep ends it.
bool MediaV2Exchange::tests_bytes_of(std::string_view cid, p2p::Instant now) const {
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
    const auto* asked = std::get_if<core::MediaV2ChunkRequest>(&entry.second.request);
    return asked && entry.second.test_until && now < *entry.second.test_until && asked->cid == cid;
  });
}

bool MediaV2Exchange::withheld(const core::MediaV2ChunkRequest& chunk, p2p::Instant now) const {
  return std::any_of(pending_.begin(), pending_.end(), [&](const auto& entry) {
    const auto* asked = std::get_if<core::MediaV2ChunkRequest>(&entry.second.request);
    return asked && entry.second.test_until && now < *entry.second.test_until && asked->cid == chunk.cid &&
           ranges_meet(asked->offset, asked->length, chunk.offset, chunk.length);
  });
}

void MediaV2Exchange::serve(MediaV2ServeJob job) {
  if (const auto* chunk = std::get_if<core::MediaV2ChunkRequest>(&job.request)) {
    parts_.uploads->note_chunk_served(chunk->cid, job.peer, chunk->offset, chunk->length, job.received_at);
  }
  if (parts_.start_serving) parts_.start_serving(std::move(job));
}

// A held request is served as if it arrived now: the time it waited is the test's, not the
// serving's, and the slow-reply line speaks of the serving.
void MediaV2Exchange::release_held(p2p::Instant now) {
  if (held_.empty()) return;
  std::vector<MediaV2ServeJob> still;
  for (auto& job : held_) {
    if (withheld(std::get<core::MediaV2ChunkRequest>(job.request), now)) {
      still.push_back(std::move(job));
      continue;
    }
    job.received_at = now;
    serve(std::move(job));
  }
  held_ = std::move(still);
}

// A copy test ends unanswered as a lost request does: its waiter gets the plain failure, which
// the tester takes for no answer in time.
void MediaV2Exchange::tick(p2p::Instant now) {
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    if (!entry->second.test_until || now < *entry->second.test_until) {
      ++entry;
      continue;
    }
    deliver_media_v2_failure(std::move(entry->second.delivery), "copy test unanswered", now);
    entry = pending_.erase(entry);
  }
  release_held(now);
  (void)refusals_.answer_due(now);
}

void MediaV2Exchange::handle_event(MediaV2SwarmEvent event, MediaV2Port& port, const PeerLinks& links,
                                   p2p::Instant now) {
  std::visit(Overloaded{[&](MediaV2SwarmEvent::Message& message) {
                          parts_.activity->note(message.peer, now);
                          if (std::holds_alternative<Message::Request>(message.message.value)) {
                            return on_request(message.peer, message, now);
                          }
                          auto& response = std::get<Message::Response>(message.message.value);
                          on_response(message.peer, response.request_id.value, std::move(response.response), links, now);
                        },
                        [&](MediaV2SwarmEvent::OutboundFailure& failure) { on_outbound_failure(failure, port, now); },
                        [](MediaV2SwarmEvent::InboundFailure& failure) {
                          if (!inbound_failure_log.allow()) return;
                          spdlog::warn("[MEDIA-V2] InboundFailure from {}: {}", failure.peer.to_base58(),
                                       failure.error.debug());
                        },
                        [](MediaV2SwarmEvent::ResponseSent&) {}},
             event.value);
}

void MediaV2Exchange::on_request(const p2p::PeerId& peer, MediaV2SwarmEvent::Message& message, p2p::Instant now) {
  auto& inbound = std::get<Message::Request>(message.message.value);
  if (auto refusal = admit_media_v2_request(*parts_.rate_window, peer, inbound.request, now)) {
    // A requester that has gone meanwhile gets nothing; there is no one to tell.
    auto answer = [channel = std::make_shared<Channel>(std::move(inbound.channel)), text = std::move(refusal->text)] {
      (void)channel->send(core::MediaV2Error{text});
    };
    if (refusal->over_rate) return refusals_.refuse(peer, std::move(answer), now);
    return answer();
  }
  MediaV2ServeJob job{std::move(inbound.request), peer, std::move(inbound.channel), now};
  if (const auto* chunk = std::get_if<core::MediaV2ChunkRequest>(&job.request); chunk && withheld(*chunk, now)) {
    if (held_.size() >= kMediaV2HeldMax) {
      (void)job.channel.send(core::MediaV2Error{"rate limited"});
      return;
    }
    if (held_log.allow()) {
      spdlog::info("[MEDIA-V2] {} pide {}+{} de {}, bytes de una prueba de copia abierta: espera a que acabe",
                   peer_id_short(peer), chunk->offset, chunk->length, truncate_utf8(chunk->cid, 16));
    }
    held_.push_back(std::move(job));
    return;
  }
  serve(std::move(job));
}

void MediaV2Exchange::on_response(const p2p::PeerId& peer, std::uint64_t request_id, core::MediaV2Response response,
                                  const PeerLinks& links, p2p::Instant now) {
  auto found = pending_.find(request_id);
  // Already answered, repeated under another id or given up.
  if (found == pending_.end()) return;
  auto entry = std::move(found->second);
  pending_.erase(found);
  if (entry.test_until && now >= *entry.test_until) {
    deliver_media_v2_failure(std::move(entry.delivery), "copy test unanswered", now);
  } else {
    deliver_media_v2_response(std::move(entry), std::move(response), peer, connections_text(links, peer), now);
  }
  release_held(now);
}

void MediaV2Exchange::on_outbound_failure(const MediaV2SwarmEvent::OutboundFailure& failure, MediaV2Port& port,
                                          p2p::Instant now) {
  const std::string text = failure.error.debug();
  spdlog::warn("[MEDIA-V2] OutboundFailure to {}: {}", failure.peer.to_base58(), text);
  const bool connected = port.is_connected(failure.peer);
  // A stream that noticed its connection's end first reports it as its own I/O error (aborted,
  // reset): the request is lost with its connection all the same.
  const auto outcome = repeat_lost_media_request(pending_, failure.request_id.value, is_connection_lost(failure.error),
                                                 connected, "v2 outbound failure: " + text, port, failure.peer, now);
  if (const auto* repeated = std::get_if<lost_request::Repeated>(&outcome)) {
    spdlog::info("[MEDIA-V2] {} perdido con su conexión y {} sigue conectado por otra: se le repite (intento {} de {})",
                 repeated->word, peer_id_short(failure.peer), repeated->attempt, kMediaV2Attempts);
  }
  release_held(now);
}

void MediaV2Exchange::answer(loop_event::MediaV2Reply reply, MediaV2Port& port, p2p::Instant now) {
  const auto service = reply.finished_at - reply.received_at;
  const auto queue = now - reply.finished_at;
  if (service + queue >= kMediaV2SlowReply && slow_reply_log.allow()) {
    spdlog::warn("[MEDIA-V2] respuesta lenta a {}: {} de {} tardó {} ms (servicio {} ms + cola del hilo de red {} ms)",
                 reply.peer.to_base58(), reply.is_chunk ? "trozo" : "META", reply.cid.substr(0, 16),
                 whole_ms(service + queue), whole_ms(service), whole_ms(queue));
  }
  const bool sent = !reply.channel.send(std::move(reply.reply)).has_value();
  count_send(reply.peer, sent, port);
}

// A peer whose replies keep finding no stream to take them holds a dead link or floods the
// node with requests it drops: after a few in a row its connections are closed. Peers fill
// this table, so a newcomer to a full one pushes out some other peer's count.
void MediaV2Exchange::count_send(const p2p::PeerId& peer, bool sent, MediaV2Port& port) {
  if (sent) {
    send_failures_.erase(peer);
    return;
  }
  if (!send_failures_.contains(peer) && send_failures_.size() >= kMediaRatePeersMax) {
    send_failures_.erase(send_failures_.begin());
  }
  const std::uint32_t failures = ++send_failures_[peer];
  if (failures < kMediaV2SendFailuresMax) return;
  spdlog::warn("[MEDIA-V2] Circuit breaker: dropping connection to {} after {} consecutive chunk-send failures "
               "(dead link / flood)",
               peer.to_base58(), failures);
  port.disconnect_peer(peer);
  send_failures_.erase(peer);
}

}  // namespace corvetail::app::swarm_task
