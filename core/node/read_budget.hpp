#pragma once
// The shared byte budget of one protocol's inbound request reads: the bodies being read or
// decoded at one time never add up to more than the limit, however many peers send at once,
// and one peer never holds more than a quarter of it, so a single peer cannot starve the
// others. One budget is shared by every copy of a codec; each operation holds the lock for a
// few arithmetic steps only.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "p2p/util/bytes.hpp"

namespace corvetail::core {

class ReadBudget {
 public:
  explicit ReadBudget(std::uint64_t limit_bytes) : limit_(limit_bytes) {}

  /// Takes `n` bytes for `peer` (its id in byte form) when neither the whole budget nor the
  /// peer's quarter would be exceeded; false, with nothing changed, otherwise. An empty peer
  /// (a reader that does not know who sends) is held to the whole budget only.
  bool try_reserve(const Bytes& peer, std::uint64_t n);
  /// Gives back bytes taken for `peer`.
  void release(const Bytes& peer, std::uint64_t n);

  std::uint64_t limit_bytes() const { return limit_; }
  std::uint64_t in_flight_bytes() const;
  std::uint64_t in_flight_bytes(const Bytes& peer) const;

 private:
  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t in_flight_ = 0;
  std::map<Bytes, std::uint64_t> per_peer_;
};

/// Bytes taken from a budget, given back when this goes away (also when a read is abandoned).
class BudgetReservation {
 public:
  BudgetReservation() = default;
  BudgetReservation(std::shared_ptr<ReadBudget> budget, Bytes peer, std::uint64_t bytes)
      : budget_(std::move(budget)), peer_(std::move(peer)), bytes_(bytes) {}
  BudgetReservation(BudgetReservation&& other) noexcept { *this = std::move(other); }
  BudgetReservation& operator=(BudgetReservation&& other) noexcept;
  BudgetReservation(const BudgetReservation&) = delete;
  BudgetReservation& operator=(const BudgetReservation&) = delete;
  ~BudgetReservation() { reset(); }

  void reset();

 private:
  std::shared_ptr<ReadBudget> budget_;
  Bytes peer_;
  std::uint64_t bytes_ = 0;
};

}  // namespace corvetail::core
