/*
 * Keeps the bytes stored and the bytes promised within a capacity. try_reserve adds to reserved_
 * and hands out a QuotaReservation, which ends either in commit, where the actual size may enter
 * committed_, or in its destructor, which only gives the bytes back. Both classes share the
 * quota's mutex, which is not recursive, so the sources read under it must not call the quota's
 * locking methods.
 */
#include "core/media/lethe_quota.hpp"
#include "core/util/saturating.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvetail::core {
namespace {

std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool over_capacity(std::uint64_t capacity, std::uint64_t wanted) { return capacity > 0 && wanted > capacity; }

}  // namespace

// try_reserve moves a temporary into its optional while holding the lock. Marking the source
// consumed makes its destructor return before it would lock the same mutex again.
QuotaReservation::QuotaReservation(QuotaReservation&& other) noexcept
    : quota_(std::move(other.quota_)), bytes_(other.bytes_), consumed_(std::exchange(other.consumed_, true)) {}

QuotaReservation::~QuotaReservation() {
  if (consumed_ || !quota_) return;
  consumed_ = true;
  std::lock_guard lock(quota_->mutex_);
  quota_->unreserve(bytes_);
}

CommitOutcome QuotaReservation::commit(std::uint64_t actual_size) {
  if (consumed_ || !quota_) return CommitOutcome::Refused;
  consumed_ = true;
  auto& quota = *quota_;
  std::lock_guard lock(quota.mutex_);
  // The reservation goes first, so its bytes are not counted beside the actual size, and it is
  // gone whatever the outcome. With capacity 100 and used 60, committing 45 gives OverCapacity;
  // other reservations are not weighed here.
  quota.unreserve(bytes_);
  if (!quota.admits()) return CommitOutcome::Refused;
  if (over_capacity(quota.sources_->capacity_bytes(), saturating_add(quota.used(), actual_size))) {
    return CommitOutcome::OverCapacity;
  }
  quota.committed_ = saturating_add(quota.committed_, actual_size);
  return CommitOutcome::Committed;
}

std::shared_ptr<LetheQuota> LetheQuota::make(std::shared_ptr<const LetheQuotaSources> sources,
                                             std::uint64_t committed) {
  return std::shared_ptr<LetheQuota>(new LetheQuota(std::move(sources), committed));
}

bool LetheQuota::admits() const { return !stopped_ && sources_->free_bytes() > kQuotaFreeSpaceFloor; }

std::uint64_t LetheQuota::used() const { return std::max(committed_, recorded_usage_); }

void LetheQuota::unreserve(std::uint64_t bytes) { reserved_ = floored_sub(reserved_, bytes); }

std::optional<QuotaReservation> LetheQuota::try_reserve(std::optional<std::uint64_t> size) {
  std::lock_guard lock(mutex_);
  if (!admits()) return std::nullopt;
  const std::uint64_t bytes = size && *size > 0 ? *size : kQuotaDefaultReservation;
  if (over_capacity(sources_->capacity_bytes(), saturating_add(saturating_add(used(), reserved_), bytes))) {
    return std::nullopt;
  }
  reserved_ = saturating_add(reserved_, bytes);
  return QuotaReservation(shared_from_this(), bytes);
}

void LetheQuota::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  committed_ = floored_sub(committed_, bytes);
}

void LetheQuota::set_recorded_usage(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  recorded_usage_ = bytes;
}

void LetheQuota::reread_usage_after_eviction(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  recorded_usage_ = bytes;
  // With committed 70 and a reread of 40, used() falls to 40; set_recorded_usage alone would leave
  // it at 70.
  committed_ = std::min(committed_, bytes);
}

void LetheQuota::set_stopped(bool stopped) {
  std::lock_guard lock(mutex_);
  stopped_ = stopped;
}

bool LetheQuota::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::uint64_t LetheQuota::committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

std::uint64_t LetheQuota::reserved() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

}  // namespace corvetail::core
