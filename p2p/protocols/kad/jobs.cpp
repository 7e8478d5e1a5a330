#include "p2p/protocols/kad/jobs.hpp"

namespace corvetail::p2p::kad {

RecordJob::RecordJob(PeerId local_peer_id, Duration interval, std::optional<Duration> publish_interval,
                     std::optional<Duration> record_ttl, std::shared_ptr<TimerSource> timers)
    : local_peer_id_(std::move(local_peer_id)),
      publish_interval_(publish_interval),
      record_ttl_(record_ttl),
      timer_(interval, timers) {
  if (publish_interval_) next_publish_ = timers->now() + *publish_interval_;
}

void RecordJob::start_run(const MemoryStore& store, Instant now) {
  const bool publish = next_publish_ && now >= *next_publish_;
  std::deque<Record> run;
  for (const Record* record : store.records()) {
    const bool own = record->publisher == local_peer_id_;
    if (skipped_.contains(record->key) || (own && !publish)) continue;
    Record copy = *record;
    if (publish && own && !copy.expires && record_ttl_) copy.expires = now + *record_ttl_;
    run.push_back(std::move(copy));
  }
  if (publish) {
    next_publish_ = publish_interval_ ? std::optional<Instant>(now + *publish_interval_) : std::nullopt;
  }
  skipped_.clear();
  timer_.start(std::move(run));
}

std::optional<Record> RecordJob::poll(Context& cx, MemoryStore& store, Instant now) {
  if (timer_.due(cx, now)) start_run(store, now);
  if (!timer_.running()) return std::nullopt;
  auto& items = timer_.items();
  while (!items.empty()) {
    Record record = std::move(items.front());
    items.pop_front();
    if (record.is_expired(now)) {
      store.remove(record.key);
      continue;
    }
    return record;
  }
  timer_.wait(cx, now);
  return std::nullopt;
}

std::optional<ProviderRecord> ProviderJob::poll(Context& cx, MemoryStore& store, Instant now) {
  if (timer_.due(cx, now)) {
    std::deque<ProviderRecord> run;
    for (const ProviderRecord* record : store.provided()) run.push_back(*record);
    timer_.start(std::move(run));
  }
  if (!timer_.running()) return std::nullopt;
  auto& items = timer_.items();
  while (!items.empty()) {
    ProviderRecord record = std::move(items.front());
    items.pop_front();
    if (record.is_expired(now)) {
      store.remove_provider(record.key, record.provider);
      continue;
    }
    return record;
  }
  timer_.wait(cx, now);
  return std::nullopt;
}

}  // namespace corvetail::p2p::kad
