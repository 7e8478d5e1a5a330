/*
 * Turns the outcome of one of the node's own media v2 requests into an answer for the waiter filed
 * with it. A response is sorted twice, first by kind of waiter and then by kind of response, so a
 * pair that does not fit still ends in a failure text and the waiter is not left hanging. META
 * outcomes go straight to the oneshot reply, while range outcomes pass through the chunk ledger
 * together with the reply. Entries and deliveries come in by value and are used up by the call.
 */
#include "app/swarm_task/media_v2/media_v2_pending.hpp"

#include <spdlog/spdlog.h>

#include "app/downloads/ledger/chunk_reply_delivery.hpp"
#include "p2p/util/overloaded.hpp"

namespace corvetail::app::swarm_task {

namespace {

constexpr const char* kUnexpectedResponse = "unexpected response type";
constexpr const char* kMismatchedChunk = "chunk does not match its request";

// Callers name T, so that a bare value or what fail() returns converts to Result<T>; deduction
// would not convert a bare value. The send's result is dropped because the waiter may have gone by
// now.
template <class T>
void send(p2p::OneshotSender<Result<T>>& reply, Result<T> outcome) {
  (void)reply.send(std::move(outcome));
}

void to_meta_waiter(MetaReplyDelivery& waiter, core::MediaV2Response response, const p2p::PeerId& peer,
                    std::string_view connections) {
  std::visit(Overloaded{[&](core::MediaV2Meta& meta) {
                          // The size and source are logged before the send below moves the META
                          // out.
                          spdlog::info("[MEDIA-V2] Received META ({} bytes, from={}) from {} | available conns: [{}]",
                                       meta.size, meta.from_lethe ? "lethe" : "media", peer.to_base58(), connections);
                          send<core::MediaV2Meta>(waiter.reply, std::move(meta));
                        },
                        [&](core::MediaV2Error& error) { send<core::MediaV2Meta>(waiter.reply, fail(error.message)); },
                        [&](core::MediaV2Chunk&) { send<core::MediaV2Meta>(waiter.reply, fail(kUnexpectedResponse)); }},
             response);
}

// A peer that sends more than it was asked for, or another range, is not believed: what it
// sent is not the range the waiter will write.
bool matches(const core::MediaV2Request& request, const core::MediaV2Chunk& chunk) {
  // A META request holds no chunk alternative, so get_if gives null and a CHUNK that answers it
  // never matches.
  const auto* asked = std::get_if<core::MediaV2ChunkRequest>(&request);
  // A short chunk is accepted, one byte too many is not: for a request of 1000 bytes at offset
  // 4000, 300 bytes at 4000 match, while 1001 bytes at 4000 or 1000 bytes at 0 are refused.
  return asked && chunk.offset == asked->offset && chunk.data.size() <= asked->length;
}

void to_ledger_waiter(LedgerReplyDelivery& waiter, const core::MediaV2Request& request, core::MediaV2Response response,
                      const p2p::PeerId& peer, std::string_view connections, p2p::Instant now) {
  auto& ledger = *waiter.ledger;
  std::visit(Overloaded{[&](core::MediaV2Chunk& chunk) {
                          spdlog::info("[MEDIA-V2] Received CHUNK ({} bytes) from {} | available conns: [{}]",
                                       chunk.data.size(), peer.to_base58(), connections);
                          if (!matches(request, chunk)) {
                            return downloads::deliver_chunk_failure(ledger, waiter.request_id, waiter.reply,
                                                                    kMismatchedChunk, now);
                          }
                          downloads::deliver_chunk_reply(ledger, waiter.request_id, waiter.reply,
                                                         std::move(chunk.data), now);
                        },
                        [&](core::MediaV2Error& error) {
                          downloads::deliver_chunk_failure(ledger, waiter.request_id, waiter.reply,
                                                           std::move(error.message), now);
                        },
                        [&](core::MediaV2Meta&) {
                          downloads::deliver_chunk_failure(ledger, waiter.request_id, waiter.reply,
                                                           kUnexpectedResponse, now);
                        }},
             response);
}

}  // namespace

void deliver_media_v2_response(MediaV2Pending entry, core::MediaV2Response response, const p2p::PeerId& peer,
                               std::string_view connections, p2p::Instant now) {
  // One lambda runs per call, so the response is moved once. The entry owns both the waiter and
  // the request, which keeps the request alive while a CHUNK is compared with it.
  std::visit(Overloaded{[&](MetaReplyDelivery& waiter) { to_meta_waiter(waiter, std::move(response), peer, connections); },
                        [&](LedgerReplyDelivery& waiter) {
                          to_ledger_waiter(waiter, entry.request, std::move(response), peer, connections, now);
                        }},
             entry.delivery);
}

// For a ledger request the text is dropped and std::nullopt goes to the ledger, unlike a peer's
// Error response, whose message to_ledger_waiter passes on.
void deliver_media_v2_failure(MediaV2Delivery delivery, std::string text, p2p::Instant now) {
  std::visit(Overloaded{[&](MetaReplyDelivery& waiter) { (void)waiter.reply.send(fail(std::move(text))); },
                        [&](LedgerReplyDelivery& waiter) {
                          downloads::deliver_chunk_failure(*waiter.ledger, waiter.request_id, waiter.reply,
                                                           std::nullopt, now);
                        }},
             delivery);
}

}  // namespace corvetail::app::swarm_task
