#pragma once
// The template of media_io.hpp.
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace corvetail::app {

template <class T>
Awaitable<T> on_blocking(asio::thread_pool& pool, std::function<T()> job, T if_lost) {
  auto run = [job = std::move(job), if_lost]() mutable -> Awaitable<T> {
    try {
      co_return job();
    } catch (...) {
      co_return if_lost;
    }
  };
  co_return co_await asio::co_spawn(pool, std::move(run), asio::use_awaitable);
}

}  // namespace corvetail::app
