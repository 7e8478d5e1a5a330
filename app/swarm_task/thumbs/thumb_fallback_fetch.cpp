/*
 * Drains the fallback queue one item at a time, turning each into a META question, a question for
 * the bytes and a save. Questions travel as swarm commands carrying a oneshot reply, and the
 * coroutine sleeps until that reply arrives. An item that fails at any step is logged at debug
 * level and dropped, and the loop moves on to the next.
 */
#include "app/swarm_task/thumbs/thumb_fallback_fetch.hpp"

#include <spdlog/spdlog.h>

#include "app/network_queues/queue_command.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "app/state/media/media_presence.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::swarm_task {
namespace {

template <class T>
p2p::BoxFuture<std::optional<T>> answer_of(p2p::OneshotReceiver<T> receiver) {
  return std::make_unique<p2p::OneshotReceiver<T>>(std::move(receiver));
}

// The result of queueing is ignored because the outcome is read from the oneshot alone: no value
// there becomes a failure, and a value is itself a result that may hold an error.
p2p::Task<Result<core::MediaV2Meta>> ask_meta(SwarmCommandSender commands, ThumbFallbackItem item) {
  auto [reply, answer] = p2p::oneshot<Result<core::MediaV2Meta>>();
  auto queued = queue_command(std::move(commands), SwarmCommand{command::RequestMediaChunk{item.cid, item.peer, std::move(reply)}});
  (void)co_await std::move(queued);
  auto waiting = answer_of(std::move(answer));
  auto meta = co_await std::move(waiting);
  if (!meta) co_return fail("la red no contestó");
  co_return std::move(*meta);
}

// Works like `ask_meta`, but `length` must come from the META answer, since the whole object is
// asked for in one range.
p2p::Task<Result<Bytes>> ask_bytes(SwarmCommandSender commands, ThumbFallbackItem item, std::uint32_t length) {
  auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
  command::RequestChunkRange range{item.cid, item.peer, 0, 0, std::move(reply), length};
  auto queued = queue_command(std::move(commands), SwarmCommand{std::move(range)});
  (void)co_await std::move(queued);
  auto waiting = answer_of(std::move(answer));
  auto bytes = co_await std::move(waiting);
  if (!bytes) co_return fail("la red no contestó");
  co_return std::move(*bytes);
}

// `parts` is borrowed from the frame of `fetcher`, which awaits this task to its end, so the
// reference stays valid across every suspension.
p2p::Task<void> fetch_one(const ThumbFallbackFetch& parts, ThumbFallbackItem item) {
  const auto short_cid = std::string(truncate_utf8(item.cid, 16));
  // The disk check runs on the blocking pool so that file access does not stall the coroutine's
  // thread; the job holds its own copies of what it reads.
  auto looking = on_blocking_pool<bool>(
      [disk = parts.disk, cid = item.cid] { return downloads::media_present_locally(*disk.store, disk.data_folder, cid); },
      false);
  if (co_await std::move(looking)) co_return;
  auto asking = ask_meta(parts.commands, item);
  auto meta = co_await std::move(asking);
  // Exactly 4 MiB still passes. The bound also keeps the size within 32 bits for the cast below.
  if (!meta || meta->size == 0 || meta->size > kFallbackThumbMax) {
    spdlog::debug("[THUMB-V2] {} de {}: sin miniatura que traer ({})", short_cid, item.peer.to_base58(),
                  meta ? fmt::format("{} bytes", meta->size) : meta.error().message);
    co_return;
  }
  auto fetching = ask_bytes(parts.commands, item, static_cast<std::uint32_t>(meta->size));
  auto bytes = co_await std::move(fetching);
  if (!bytes) {
    spdlog::debug("[THUMB-V2] {} de {}: el trozo no llegó ({})", short_cid, item.peer.to_base58(), bytes.error().message);
    co_return;
  }
  auto saving = save_media_v1_response({parts.disk, item.cid, item.peer, {meta->mime, std::move(*bytes)}, std::nullopt,
                                        parts.commands, parts.events, {}, {}});
  co_await std::move(saving);
}

p2p::Task<void> fetcher(ThumbFallbackFetch parts) {
  for (;;) {
    auto next = parts.queue->next();
    auto item = co_await std::move(next);
    // An empty item means the queue has closed, which is the only way out of this loop.
    if (!item) co_return;
    auto fetching = fetch_one(parts, std::move(*item));
    co_await std::move(fetching);
  }
}

}  // namespace

p2p::BoxFuture<void> thumb_fallback_fetcher(ThumbFallbackFetch parts) { return p2p::boxed(fetcher(std::move(parts))); }

}  // namespace corvetail::app::swarm_task
