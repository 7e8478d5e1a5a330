#include "app/downloads/ledger/chunk_reply_delivery.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"

namespace corvetail::app::downloads {
namespace {

// The first 16 bytes of the content id when that cut ends on a character boundary, else all of it.
std::string_view cid_for_range_line(std::string_view cid) {
  if (cid.size() <= 16) return cid;
  const auto next = static_cast<unsigned char>(cid[16]);
  return (next & 0xC0) == 0x80 ? cid : cid.substr(0, 16);
}

void log_range_piece(const ReplyOutcome& outcome, Instant now) {
  const auto elapsed = outcome.sent_at && now > *outcome.sent_at
                           ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *outcome.sent_at).count()
                           : 0;
  spdlog::info("[RANGO] {} pieza [{}, {}) de {} en {} ms", cid_for_range_line(outcome.cid), outcome.offset,
               outcome.offset + outcome.length, core::peer_short(outcome.source), elapsed);
}

}  // namespace

void deliver_chunk_reply(ChunkLedger& ledger, std::uint64_t request_id, p2p::OneshotSender<Result<Bytes>>& reply,
                         Bytes data, Instant now) {
  // A peer answering more than was asked is not trusted with the chunk.
  if (auto asked = ledger.ledger_request_length(request_id); asked && data.size() > *asked) {
    deliver_chunk_failure(ledger, request_id, reply,
                          fmt::format("chunk reply longer than asked ({} > {} bytes)", data.size(), *asked), now);
    return;
  }
  const bool waiting = !reply.is_canceled();
  const auto outcome = ledger.ledger_on_reply(request_id, data.size(), now, waiting);
  if (outcome && outcome->partial) log_range_piece(*outcome, now);
  // The request left the ledger by its id when it was accounted: a newer request for the same
  // range, at another source, is untouched, and the note stays for the lane that takes the bytes.
  if (!reply.send(std::move(data)) || !outcome) return;
  ledger.ledger_collect_expired(now);
}

void deliver_chunk_failure(ChunkLedger& ledger, std::uint64_t request_id, p2p::OneshotSender<Result<Bytes>>& reply,
                           std::optional<std::string> text, Instant now) {
  ledger.ledger_on_failure(request_id, now);
  reply.send(fail(text.value_or(kChunkRequestFailed)));
}

}  // namespace corvetail::app::downloads
