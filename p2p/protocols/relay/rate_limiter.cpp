#include "p2p/protocols/relay/rate_limiter.hpp"

#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "p2p/core/program_fault.hpp"

namespace corvetail::p2p::relay {
namespace {

constexpr std::uint32_t kMaxTokens = std::numeric_limits<std::uint32_t>::max();

// Whole intervals in `elapsed`, counted in whole microseconds, saturating at kMaxTokens.
std::uint32_t tokens_earned(Duration elapsed, Duration interval) {
  const auto interval_us = std::chrono::duration_cast<std::chrono::microseconds>(interval).count();
  if (interval_us <= 0) return kMaxTokens;
  const auto elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  const auto tokens = static_cast<unsigned __int128>(elapsed_us) / static_cast<unsigned __int128>(interval_us);
  return tokens > kMaxTokens ? kMaxTokens : static_cast<std::uint32_t>(tokens);
}

template <class Key>
class TokenBuckets {
 public:
  explicit TokenBuckets(RateLimiterConfig config) : config_(config) {
    if (config.interval <= Duration::zero() || config.bucket_size == 0) {
      program_fault("rate limiter built with a zero interval or an empty bucket");
    }
  }

  bool take(const Key& key, Instant now) {
    refill(now);
    auto bucket = balances_.find(key);
    if (bucket == balances_.end()) {
      balances_.emplace(key, config_.bucket_size - 1);
      schedule_.emplace_back(now, key);
      return true;
    }
    if (bucket->second == 0) return false;
    --bucket->second;
    return true;
  }

 private:
  void refill(Instant now) {
    while (!schedule_.empty()) {
      const Duration elapsed = now > schedule_.front().first ? now - schedule_.front().first : Duration::zero();
      if (elapsed < config_.interval) return;
      Key key = std::move(schedule_.front().second);
      schedule_.pop_front();
      auto bucket = balances_.find(key);
      if (bucket == balances_.end()) program_fault("rate limiter: a scheduled refill without its bucket");
      const std::uint32_t earned = tokens_earned(elapsed, config_.interval);
      const std::uint32_t balance = bucket->second > kMaxTokens - earned ? kMaxTokens : bucket->second + earned;
      if (balance < config_.bucket_size) {
        bucket->second = balance;
        schedule_.emplace_back(now, std::move(key));
      } else {
        balances_.erase(bucket);
      }
    }
  }

  RateLimiterConfig config_;
  std::unordered_map<Key, std::uint32_t> balances_;
  std::deque<std::pair<Instant, Key>> schedule_;  // last refill times, never decreasing
};

class PeerLimiter final : public RateLimiter {
 public:
  explicit PeerLimiter(RateLimiterConfig config) : buckets_(config) {}
  bool admit(const PeerId& peer, const Multiaddr&, Instant now) override { return buckets_.take(peer, now); }

 private:
  TokenBuckets<PeerId> buckets_;
};

// The first IP component as a key: a family tag, then its 4 or 16 octets.
std::optional<std::string> ip_key(const Multiaddr& address) {
  for (const auto& component : address) {
    if (const auto* ip4 = std::get_if<proto::Ip4>(&component)) {
      return std::string(1, '4') + std::string(ip4->octets.begin(), ip4->octets.end());
    }
    if (const auto* ip6 = std::get_if<proto::Ip6>(&component)) {
      return std::string(1, '6') + std::string(ip6->octets.begin(), ip6->octets.end());
    }
  }
  return std::nullopt;
}

class IpLimiter final : public RateLimiter {
 public:
  explicit IpLimiter(RateLimiterConfig config) : buckets_(config) {}
  bool admit(const PeerId&, const Multiaddr& remote_address, Instant now) override {
    auto key = ip_key(remote_address);
    return !key || buckets_.take(*key, now);
  }

 private:
  TokenBuckets<std::string> buckets_;
};

}  // namespace

std::unique_ptr<RateLimiter> per_peer_limiter(RateLimiterConfig config) { return std::make_unique<PeerLimiter>(config); }
std::unique_ptr<RateLimiter> per_ip_limiter(RateLimiterConfig config) { return std::make_unique<IpLimiter>(config); }

bool admit_all(const std::vector<std::unique_ptr<RateLimiter>>& limiters, const PeerId& peer,
               const Multiaddr& remote_address, Instant now) {
  for (const auto& limiter : limiters) {
    if (!limiter->admit(peer, remote_address, now)) return false;
  }
  return true;
}

}  // namespace corvetail::p2p::relay
