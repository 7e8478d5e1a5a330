#pragma once
// The Lethe role's space gate: fragments are admitted before they are fetched and counted
// when they are stored, so concurrent ingests cannot overshoot the capacity between two
// eviction passes. Used bytes are the larger of what was committed here and the usage the
// store last recorded; reservations in flight count against the capacity too. Nothing is
// admitted while the volume under the fragments has no more than 1 GiB free, nor while the
// quota is stopped (the fragment folder is being moved).
//
// Every operation runs under the quota's one lock, so two admissions never both take the
// last room. What the quota reads (capacity, free space) comes through `LetheQuotaSources`.
//
//   auto quota = LetheQuota::make(sources, committed_at_start);
//   if (auto reservation = quota->try_reserve(size_hint)) { ... reservation->commit(actual) ... }
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace corvetail::core {

inline constexpr std::uint64_t kQuotaDefaultReservation = 16u << 20;  // size unknown
inline constexpr std::uint64_t kQuotaFreeSpaceFloor = 1u << 30;

/// What the quota reads at each admission and commit.
class LetheQuotaSources {
 public:
  virtual ~LetheQuotaSources() = default;
  /// The promised capacity in bytes; 0 is unlimited.
  virtual std::uint64_t capacity_bytes() const = 0;
  /// Free bytes on the volume that holds the fragments.
  virtual std::uint64_t free_bytes() const = 0;
};

enum class CommitOutcome { Committed, OverCapacity, Refused };

class LetheQuota;

/// Bytes admitted and not yet stored. Dropped without a commit, it gives them back.
class QuotaReservation {
 public:
  QuotaReservation(QuotaReservation&& other) noexcept;
  QuotaReservation& operator=(QuotaReservation&&) = delete;
  QuotaReservation(const QuotaReservation&) = delete;
  ~QuotaReservation();

  std::uint64_t bytes() const { return bytes_; }
  /// Counts `actual_size` instead of the reserved bytes; only the first call can commit.
  CommitOutcome commit(std::uint64_t actual_size);

 private:
  friend class LetheQuota;
  QuotaReservation(std::shared_ptr<LetheQuota> quota, std::uint64_t bytes) : quota_(std::move(quota)), bytes_(bytes) {}

  std::shared_ptr<LetheQuota> quota_;
  std::uint64_t bytes_;
  bool consumed_ = false;
};

class LetheQuota : public std::enable_shared_from_this<LetheQuota> {
 public:
  static std::shared_ptr<LetheQuota> make(std::shared_ptr<const LetheQuotaSources> sources, std::uint64_t committed);

  /// Admits `size` bytes (16 MiB when unknown or 0), or nothing when stopped, short of free
  /// space or out of capacity.
  std::optional<QuotaReservation> try_reserve(std::optional<std::uint64_t> size);
  /// Gives back committed bytes whose file or row could not be written.
  void release(std::uint64_t bytes);
  /// The usage the store recorded (read at start and after each eviction pass).
  void set_recorded_usage(std::uint64_t bytes);
  /// The usage the store recorded after an eviction pass. It is the truth then: bytes committed
  /// in this run that the pass evicted leave the count too (committed is lowered to it), or a
  /// long run would fill its quota with fragments it no longer keeps.
  void reread_usage_after_eviction(std::uint64_t bytes);
  void set_stopped(bool stopped);
  /// Whether the fragment folder is being moved (nothing is admitted meanwhile).
  bool stopped() const;

  /// The promised capacity in bytes as the sources read it now; 0 is unlimited.
  std::uint64_t capacity_bytes() const { return sources_->capacity_bytes(); }
  std::uint64_t committed() const;
  std::uint64_t reserved() const;

 private:
  friend class QuotaReservation;
  LetheQuota(std::shared_ptr<const LetheQuotaSources> sources, std::uint64_t committed)
      : sources_(std::move(sources)), committed_(committed) {}

  // Under mutex_:
  bool admits() const;
  std::uint64_t used() const;
  void unreserve(std::uint64_t bytes);

  std::shared_ptr<const LetheQuotaSources> sources_;
  mutable std::mutex mutex_;
  std::uint64_t committed_ = 0;
  std::uint64_t reserved_ = 0;
  std::uint64_t recorded_usage_ = 0;
  bool stopped_ = false;
};

}  // namespace corvetail::core
