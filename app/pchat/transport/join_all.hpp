#pragma once
// join_all: runs futures at the same time inside the polling task and gives their outputs in
// the order of the list once every one has ended. Every poll polls each future still running
// (the lists here are short: one node call or probe per node of a batch of eight).
//
//   auto batch = join_all(std::move(calls));            // each call already built, none run yet
//   std::vector<NodeCallResult> answers = co_await std::move(batch);
#include <optional>
#include <vector>

#include "p2p/core/future.hpp"

namespace corvetail::app::pchat {

template <class T>
p2p::BoxFuture<std::vector<T>> join_all(std::vector<p2p::BoxFuture<T>> futures) {
  std::vector<std::optional<T>> outputs(futures.size());
  return p2p::make_future<std::vector<T>>(
      [futures = std::move(futures), outputs = std::move(outputs)](p2p::Context& cx) mutable -> p2p::Poll<std::vector<T>> {
        bool all = true;
        for (std::size_t i = 0; i < futures.size(); ++i) {
          if (outputs[i]) continue;
          auto polled = futures[i]->poll(cx);
          if (polled.is_ready()) {
            outputs[i].emplace(polled.take());
            futures[i].reset();
          } else {
            all = false;
          }
        }
        if (!all) return p2p::pending;
        std::vector<T> ready;
        ready.reserve(outputs.size());
        for (auto& output : outputs) ready.push_back(std::move(*output));
        return ready;
      });
}

}  // namespace corvetail::app::pchat
