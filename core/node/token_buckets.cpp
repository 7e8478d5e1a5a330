/*
 * Limits requests by name without a timer: a bucket's tokens are worked out from the time gone by
 * when its name comes up or when room is needed.
 */
#include "core/node/token_buckets.hpp"

#include <algorithm>
#include <cmath>

namespace corvetail::core {

double TokenBuckets::refilled(const Bucket& bucket, p2p::Instant now) const {
  const double seconds = now > bucket.last ? std::chrono::duration<double>(now - bucket.last).count() : 0.0;
  return std::min(rule_.burst, bucket.tokens + seconds * rule_.per_second);
}

void TokenBuckets::make_room(p2p::Instant now) {
  std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second, now) >= rule_.burst; });
  if (buckets_.size() >= max_names_) buckets_.clear();
}

std::optional<std::uint64_t> TokenBuckets::take(const std::string& name, p2p::Instant now) {
  auto found = buckets_.find(name);
  if (found == buckets_.end()) {
    if (buckets_.size() >= max_names_) make_room(now);
    found = buckets_.emplace(name, Bucket{rule_.burst, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = refilled(bucket, now);
  // Never moved back: with an earlier time stored, the next call would credit the same seconds
  // twice.
  bucket.last = std::max(bucket.last, now);
  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    return std::nullopt;
  }
  // With 0.25 tokens and 0.5 per second the wait is 1.5 s, answered as 2.
  const double wait = (1.0 - bucket.tokens) / rule_.per_second;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(wait)));
}

}  // namespace corvetail::core
