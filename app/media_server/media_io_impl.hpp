/*
 * Bridges blocking work into coroutines: the awaiting coroutine is suspended, a pool job computes
 * the value, and a post to the coroutine's executor resumes it.
 */
#pragma once
// The template of media_io.hpp.
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace corvetail::app {

// The job runs on the pool; its value goes back to the awaiting coroutine's own executor.
template <class T>
Awaitable<T> on_blocking(p2p::ElasticPool& pool, std::function<T()> job, T if_lost) {
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [&pool, executor](auto handler, std::function<T()> job, T if_lost) {
    struct Work {
      decltype(handler) resume;
      std::function<T()> job;
      T if_lost;
    };
    // The completion handler can only be moved; shared ownership lets the copyable pool job and
    // the posted lambda both reach it.
    auto work = std::make_shared<Work>(Work{std::move(handler), std::move(job), std::move(if_lost)});
    p2p::ElasticPool::Job run = [work, executor] {
      std::optional<T> value;
      try {
        value.emplace(work->job());
      } catch (...) {
        value.emplace(std::move(work->if_lost));
      }
      // Posting keeps the coroutine from resuming on the pool thread, so what it does next stays
      // on its own executor.
      asio::post(executor, [work, value = std::move(*value)]() mutable { work->resume(std::move(value)); });
    };
    pool.submit_or_run(std::move(run));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(initiate, asio::use_awaitable,
                                                                                   std::move(job), std::move(if_lost));
}

}  // namespace corvetail::app
