#pragma once
// Runs futures made on demand with at most `limit` of them going at once, and gives every
// output in the order they completed once the last has ended.
#include <cstddef>
#include <functional>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/core/futures_unordered.hpp"

namespace corvetail::app::roles {

template <class T>
p2p::BoxFuture<std::vector<T>> run_bounded(std::vector<std::function<p2p::BoxFuture<T>()>> makers, std::size_t limit) {
  return p2p::make_future<std::vector<T>>(
      [makers = std::move(makers), limit, next = std::size_t{0}, running = p2p::FuturesUnordered<T>(),
       outputs = std::vector<T>()](p2p::Context& cx) mutable -> p2p::Poll<std::vector<T>> {
        for (;;) {
          while (running.size() < limit && next < makers.size()) running.push(makers[next++]());
          if (running.empty()) return std::move(outputs);
          auto polled = running.poll_next(cx);
          if (polled.is_pending()) return p2p::pending;
          if (auto output = polled.take()) outputs.push_back(std::move(*output));
        }
      });
}

}  // namespace corvetail::app::roles
