/*
 * Answers a peer's request for many thumbnails at once. A request is dropped on a metered network
 * or when the counter has no free place; otherwise it takes a place and becomes a job submitted to
 * the permit. The job builds the batch from the store, hands it to the sink and gives the place
 * back as it ends. A failed preparation leaves the asker unanswered, while an empty batch is still
 * an answer.
 */
#include "core/history/history_settings.hpp"
#include "core/history/thumbs_batch_server.hpp"

#include <spdlog/spdlog.h>

#include "core/store/pchat_media.hpp"
#include "core/store/statement_helpers.hpp"

namespace corvetail::core {

// An empty result means the place was taken: with 7 taken the count becomes 8 and nothing is
// returned, with 8 it stays and 8 is returned. Test and increment share one lock, so two callers
// cannot both take the last place.
std::optional<std::uint64_t> ThumbBatchCounter::try_take() {
  std::lock_guard lock(mutex_);
  if (count_ >= kThumbBatchesMax) return count_;
  ++count_;
  return std::nullopt;
}

void ThumbBatchCounter::release() {
  std::lock_guard lock(mutex_);
  // The count is unsigned: without this test a release at zero would wrap to a huge value and
  // every later try_take would be refused.
  if (count_ > 0) --count_;
}

std::uint64_t ThumbBatchCounter::taken() const {
  std::lock_guard lock(mutex_);
  return count_;
}

Result<ThumbsSyncResponse> prepare_thumbs_batch(SqliteStore& store, const RequesterAudience& audience,
                                                const std::vector<std::string>& cids) {
  ThumbsSyncResponse batch;
  if (!audience.own_device) {
    if (!cids.empty()) {
      spdlog::debug("[THUMBS] {} miniaturas pedidas por lote: a quien no es de la cuenta no se le sirve ninguna",
                    cids.size());
    }
    return batch;
  }
  // Not even an own device gets a private chat's thumbnails: they never leave in a batch.
  auto private_thumbs = filter_pchat_thumb_cids(store, cids);
  if (!private_thumbs) {
    spdlog::warn("[PCHAT] no se pudo comprobar qué miniaturas son de chats directos: {} — no se sirve ninguna",
                 private_thumbs.error().message);
    return batch;
  }
  auto reader = store.acquire_read_connection();
  std::uint64_t bytes = 0;
  for (const auto& cid : cids) {
    if (private_thumbs->contains(cid)) continue;
    // Rows with an empty thumbnail are passed over, so an id whose first row has no data can still
    // be served from another.
    auto data = query_optional(
        *reader, "SELECT thumb_data FROM messages WHERE thumb_cid = ?1 AND length(thumb_data) > 0 LIMIT 1",
        [](const Statement& row) { return row.column_blob(0); }, cid);
    // The outer layer fails when the query does and ends the whole batch; the inner one is empty
    // when no row matched, which skips this id alone.
    if (!data) return tl::unexpected(data.error());
    if (!*data) continue;
    const Bytes& thumb = **data;
    // The batch ends at the first thumbnail that does not fit, even if a smaller one follows:
    // after 4,000,000 bytes, one of 200,000 would pass 4,194,304 and stops the loop.
    if (bytes + thumb.size() > kThumbBatchBytes) break;
    bytes += thumb.size();
    batch.push_back(ThumbItem{cid, thumb});
  }
  return batch;
}

void serve_thumbs_request(const HistoryServeState& serving, const std::shared_ptr<ThumbBatchCounter>& counter,
                          const p2p::PeerId& requester, const RequesterAudience& audience, ThumbsSyncRequest request,
                          bool metered, ThumbsAnswerSink sink) {
  const auto asked = request.cids.size();
  if (metered) {
    spdlog::debug("[THUMBS] {} {} miniaturas pedidas por lote omitidas (red medida: con datos no se sirve)",
                  peer_short(requester), asked);
    return;
  }
  if (auto full = counter->try_take()) {
    spdlog::info("[THUMBS] {} {}: lote de {} miniaturas omitido (tope de cola: {} en curso, tope {}); quien pide las "
                 "pasa a los nerves",
                 peer_short(requester), audience_label(audience), asked, *full, kThumbBatchesMax);
    return;
  }
  auto job = [serving, counter, requester, audience, request = std::move(request), sink = std::move(sink)] {
    // The place is given back whichever way the batch ends.
    struct Release {
      std::shared_ptr<ThumbBatchCounter> counter;
      ~Release() { counter->release(); }
    } release{counter};
    // Asked when the job runs, since the asker may have given up while it was queued. A sink
    // without `waiting` counts as still waiting.
    if (sink.waiting && !sink.waiting()) {
      spdlog::debug("[THUMBS] {}: quien pide ya no espera; no se prepara el lote", peer_short(requester));
      return;
    }
    const auto started = serving.timers->now();
    auto batch = prepare_thumbs_batch(*serving.store, audience, request.cids);
    if (!batch) {
      spdlog::warn("[THUMBS] {}: la preparación del lote falló ({}); sin respuesta", peer_short(requester),
                   batch.error().message);
      return;
    }
    spdlog::info("[THUMBS] {} {}: {} de {} miniaturas por lote en {} ms", peer_short(requester),
                 audience_label(audience), batch->size(), request.cids.size(),
                 whole_ms(serving.timers->now() - started));
    sink.answer(std::move(*batch));
  };
  serving.permit->submit(std::move(job));
}

}  // namespace corvetail::core
