#pragma once
// Token buckets by name: each name holds at most `burst` tokens and gains `per_second` of them
// as time goes by; a request takes one. The table is bounded: once it holds `max_names`, the
// names whose buckets have filled up again are forgotten (a forgotten name starts full, which
// is what it would hold anyway), and if that frees nothing the whole table is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "p2p/core/timer.hpp"

namespace corvetail::core {

struct BucketRule {
  double burst = 1;
  double per_second = 1;
};

class TokenBuckets {
 public:
  explicit TokenBuckets(BucketRule rule, std::size_t max_names = 65'536) : rule_(rule), max_names_(max_names) {}

  /// Nothing when `name` had a token (now taken); otherwise the whole seconds, at least 1,
  /// until it will have one.
  std::optional<std::uint64_t> take(const std::string& name, p2p::Instant now);

 private:
  struct Bucket {
    double tokens = 0;
    p2p::Instant last;
  };

  double refilled(const Bucket& bucket, p2p::Instant now) const;
  void make_room(p2p::Instant now);

  BucketRule rule_;
  std::size_t max_names_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace corvetail::core
