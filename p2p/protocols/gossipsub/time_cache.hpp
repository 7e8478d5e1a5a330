#pragma once
// Keys (with an optional value each) that are forgotten a fixed time after
// they were inserted. Expired keys are swept only by the inserting calls;
// `contains` is a plain lookup, so a key past its time still counts until the
// next insert sweeps it.
#include <deque>
#include <unordered_map>
#include <utility>
#include <variant>

#include "p2p/protocols/gossipsub/clock.hpp"

namespace corvetail::p2p::gossipsub {

/// Logs a ttl too large to add to the clock, once in time_cache.cpp rather than per instantiation.
void report_invalid_ttl();

template <class Key, class Value = std::monostate>
class TimeCache {
 public:
  TimeCache(Duration ttl, NowFn now = steady_now) : ttl_(ttl), now_(std::move(now)) {}

  /// True when the key was absent and is now held; a present key keeps its expiry.
  bool insert(const Key& key) {
    bool inserted = false;
    entry(key, &inserted);
    return inserted;
  }

  /// The key's value, created empty when the key is absent.
  Value& entry(const Key& key, bool* inserted = nullptr) {
    const Instant now = now_();
    sweep(now);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second.first;
    auto expiry = checked_add(now, ttl_);
    if (!expiry) {
      report_invalid_ttl();
      expiry = now;
    }
    order_.emplace_back(key, *expiry);
    if (inserted) *inserted = true;
    return entries_.emplace(key, std::make_pair(Value{}, *expiry)).first->second.first;
  }

  Value* get(const Key& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.first;
  }
  bool contains(const Key& key) const { return entries_.contains(key); }
  /// Whether `insert` would find the key held: expired keys are swept first.
  bool holds(const Key& key) {
    sweep(now_());
    return entries_.contains(key);
  }
  std::size_t size() const { return entries_.size(); }

 private:
  void sweep(Instant now) {
    while (!order_.empty() && order_.front().second <= now) {
      auto it = entries_.find(order_.front().first);
      if (it != entries_.end() && it->second.second <= now) entries_.erase(it);
      order_.pop_front();
    }
  }

  Duration ttl_;
  NowFn now_;
  std::unordered_map<Key, std::pair<Value, Instant>> entries_;
  std::deque<std::pair<Key, Instant>> order_;
};

}  // namespace corvetail::p2p::gossipsub
