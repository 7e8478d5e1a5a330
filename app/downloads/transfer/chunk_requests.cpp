/*
 * Sends one range request, bounds the wait and repackages the answer for the lane that asked.
 * `chunk_range_outcome` does the asking for every form. The coroutines around it pass it a copy of
 * the fields and keep their own, so cid, chunk and source are still at hand when the answer comes.
 * The forwarding form settles where its answer goes only once it has arrived.
 */
#include "app/downloads/transfer/chunk_requests.hpp"

#include "app/downloads/download_parts.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app::downloads {
namespace {

p2p::Task<ExpressChunkResult> express_request(ChunkRequestFields fields) {
  auto asking = chunk_range_outcome(fields);
  auto outcome = co_await std::move(asking);
  co_return ExpressChunkResult{std::move(fields.cid), fields.chunk_index, fields.offset, fields.length,
                               std::move(fields.source), std::move(outcome)};
}

p2p::Task<BackgroundChunkResult> background_request(ChunkRequestFields fields) {
  auto asking = chunk_range_outcome(fields);
  auto outcome = co_await std::move(asking);
  co_return BackgroundChunkResult{std::move(fields.source), fields.chunk_index, std::move(outcome)};
}

// The sender lives in this task, so a task destroyed early takes it along unsent and the waiting
// side gets none.
p2p::Task<void> forward_into(ChunkRequestFields fields, p2p::OneshotSender<ForwardedChunkResult> result) {
  auto asking = forwarding_chunk_request(std::move(fields));
  auto forwarded = co_await std::move(asking);
  (void)result.send(std::move(forwarded));
}

}  // namespace

p2p::Task<ChunkOutcome> chunk_range_outcome(ChunkRequestFields fields) {
  auto asking = p2p::within(fields.state.request_chunk_range(fields.cid, fields.source, fields.offset,
                                                             fields.request_id, fields.length),
                            fields.state.timers->sleep(kChunkRequestLimit));
  auto answer = co_await std::move(asking);
  // Two layers to unwrap: an empty `answer` means the sleep ended first, an error inside it means
  // the request itself failed, and otherwise it holds the bytes.
  if (!answer) co_return ChunkOutcome{chunk_outcome::NoOutcome{}};
  if (!*answer) co_return ChunkOutcome{chunk_outcome::Failed{std::move(answer->error().message)}};
  co_return ChunkOutcome{chunk_outcome::Data{std::move(**answer)}};
}

p2p::BoxFuture<ExpressChunkResult> express_chunk_request(ChunkRequestFields fields) {
  return p2p::boxed(express_request(std::move(fields)));
}

p2p::BoxFuture<BackgroundChunkResult> background_chunk_request(ChunkRequestFields fields) {
  return p2p::boxed(background_request(std::move(fields)));
}

p2p::Task<ForwardedChunkResult> forwarding_chunk_request(ChunkRequestFields fields) {
  auto asking = chunk_range_outcome(fields);
  auto outcome = co_await std::move(asking);
  const auto& lanes = fields.state.downloads->lanes;
  // Looked up after the wait on purpose: the express lane may have taken the cid while the request
  // was running, and an earlier look would send the answer to the former owner.
  if (!lanes.express_cids->contains(fields.cid)) co_return ForwardedChunkResult{std::move(outcome)};
  // The express lane owns the download now; a closed queue loses the answer all the same.
  auto queue = lanes.express_replies->sender;
  (void)queue.try_send(ExpressReply{std::move(fields.cid), fields.chunk_index, std::move(fields.source), std::move(outcome)});
  // Tells the background lane that the outcome is no longer its to apply.
  co_return ForwardedChunkResult{HandedOver{}};
}

p2p::BoxFuture<std::optional<ForwardedChunkResult>> spawn_forwarding_chunk_request(ChunkRequestFields fields,
                                                                                   const TaskSpawner& spawn) {
  auto [result, answer] = p2p::oneshot<ForwardedChunkResult>();
  spawn(p2p::boxed(forward_into(std::move(fields), std::move(result))));
  return p2p::BoxFuture<std::optional<ForwardedChunkResult>>(
      std::make_unique<p2p::OneshotReceiver<ForwardedChunkResult>>(std::move(answer)));
}

}  // namespace corvetail::app::downloads
