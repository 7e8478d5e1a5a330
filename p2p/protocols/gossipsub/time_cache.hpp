#pragma once
// A set of keys that forgets each key a fixed time after it was inserted.
// Expired keys are swept only by `insert`; `contains` is a plain lookup, so a
// key past its time still counts until the next insert sweeps it.
#include <deque>
#include <unordered_map>
#include <utility>

#include <spdlog/spdlog.h>

#include "p2p/protocols/gossipsub/clock.hpp"

namespace corvetail::p2p::gossipsub {

template <class Key>
class TimeCache {
 public:
  TimeCache(Duration ttl, NowFn now = steady_now) : ttl_(ttl), now_(std::move(now)) {}

  /// True when the key was absent and is now held; a present key keeps its expiry.
  bool insert(const Key& key) {
    const Instant now = now_();
    sweep(now);
    if (expiries_.contains(key)) return false;
    auto expiry = checked_add(now, ttl_);
    if (!expiry) {
      spdlog::error("[libp2p_gossipsub] invalid time cache ttl");
      expiry = now;
    }
    order_.emplace_back(key, *expiry);
    expiries_.emplace(key, *expiry);
    return true;
  }

  bool contains(const Key& key) const { return expiries_.contains(key); }
  std::size_t size() const { return expiries_.size(); }

 private:
  void sweep(Instant now) {
    while (!order_.empty() && order_.front().second <= now) {
      auto it = expiries_.find(order_.front().first);
      if (it != expiries_.end() && it->second <= now) expiries_.erase(it);
      order_.pop_front();
    }
  }

  Duration ttl_;
  NowFn now_;
  std::unordered_map<Key, Instant> expiries_;
  std::deque<std::pair<Key, Instant>> order_;
};

}  // namespace corvetail::p2p::gossipsub
