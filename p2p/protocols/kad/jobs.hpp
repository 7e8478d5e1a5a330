#pragma once
// The periodic jobs that keep the store's records present in the network. Each waits one
// interval, then runs: it takes its list of records from the store and hands them out one per
// poll, dropping expired ones from the store on the way, and waits another interval once the
// list is exhausted. The record job hands out foreign records every run (replication) and the
// node's own only on a publication run; the provider job the node's own provider records.
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "p2p/core/timer.hpp"
#include "p2p/protocols/kad/memory_store.hpp"

namespace corvetail::p2p::kad {

/// Waiting for its timer, or handing out the items of a run.
template <class Item>
class JobTimer {
 public:
  JobTimer(Duration interval, std::shared_ptr<TimerSource> timers)
      : interval_(interval), timers_(std::move(timers)), timer_(timers_->sleep(interval_)) {}

  bool running() const { return running_; }
  bool due(Context& cx, Instant now) {
    if (running_) return false;
    return now >= timer_->deadline() || timer_->poll(cx).is_ready();
  }
  void start(std::deque<Item> items) {
    running_ = true;
    items_ = std::move(items);
  }
  std::deque<Item>& items() { return items_; }
  /// Waits another interval from now; the task is woken when it has passed.
  void wait(Context& cx, Instant now) {
    running_ = false;
    items_.clear();
    timer_ = timers_->sleep_until(now + interval_);
    (void)timer_->poll(cx);
  }

 private:
  Duration interval_;
  std::shared_ptr<TimerSource> timers_;
  std::unique_ptr<Sleep> timer_;
  bool running_ = false;
  std::deque<Item> items_;
};

class RecordJob {
 public:
  RecordJob(PeerId local_peer_id, Duration interval, std::optional<Duration> publish_interval,
            std::optional<Duration> record_ttl, std::shared_ptr<TimerSource> timers);

  /// Leaves the key out of the next run: it was just stored by an inbound request.
  void skip(Bytes key) { skipped_.insert(std::move(key)); }
  bool is_running() const { return timer_.running(); }
  /// The next record of a run; none now.
  std::optional<Record> poll(Context& cx, MemoryStore& store, Instant now);

 private:
  void start_run(const MemoryStore& store, Instant now);

  PeerId local_peer_id_;
  std::optional<Instant> next_publish_;
  std::optional<Duration> publish_interval_;
  std::optional<Duration> record_ttl_;
  std::set<Bytes> skipped_;
  JobTimer<Record> timer_;
};

class ProviderJob {
 public:
  ProviderJob(Duration interval, std::shared_ptr<TimerSource> timers) : timer_(interval, std::move(timers)) {}

  bool is_running() const { return timer_.running(); }
  std::optional<ProviderRecord> poll(Context& cx, MemoryStore& store, Instant now);

 private:
  JobTimer<ProviderRecord> timer_;
};

}  // namespace corvetail::p2p::kad
