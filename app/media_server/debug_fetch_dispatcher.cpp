/*
 * Passes content ids from any thread to a coroutine through a bounded channel. Offering never
 * waits; the coroutine takes the ids in order, and after a close its receive fails once the
 * buffered ids are gone, which ends the loop.
 */
#include "app/media_server/debug_fetch_dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

namespace corvetail::app {

// Shared by the queue and its coroutine, so the channel outlives the queue while buffered ids are
// drained; `io` is only referenced and must outlive both.
struct DebugFetchQueue::Impl {
  explicit Impl(asio::io_context& io) : io(io), channel(io, kDebugFetchQueueMax) {}
  asio::io_context& io;
  asio::experimental::concurrent_channel<void(asio::error_code, std::string)> channel;
};

DebugFetchQueue::DebugFetchQueue(asio::io_context& io) : impl_(std::make_shared<Impl>(io)) {}

DebugFetchQueue::~DebugFetchQueue() { close(); }

bool DebugFetchQueue::offer(std::string cid) { return impl_->channel.try_send(asio::error_code(), std::move(cid)); }

void DebugFetchQueue::close() { impl_->channel.close(); }

void DebugFetchQueue::start_dispatcher(std::shared_ptr<MediaWishes> wishes) {
  auto dispatch = [impl = impl_, wishes = std::move(wishes)]() -> asio::awaitable<void> {
    for (;;) {
      auto [error, cid] = co_await impl->channel.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
      if (error) co_return;
      spdlog::info("[DEBUG-FETCH] {} triggered via /debug/fetch", cid.substr(0, 16));
      wishes->fetch_on_demand(cid);
    }
  };
  // The lambda itself is handed over, not the result of calling it: co_spawn keeps it, and so its
  // captures, alive while the coroutine runs.
  asio::co_spawn(impl_->io, std::move(dispatch), asio::detached);
}

}  // namespace corvetail::app
