/*
 * Counts reserved bytes under one mutex, as a total and as a share per named peer, and gives them
 * back when a move-only reservation is reset or destroyed. A reservation does not call try_reserve
 * itself, so it must be built after a successful call, with the same peer and count.
 */
#include "core/node/read_budget.hpp"

#include <algorithm>

namespace corvetail::core {

bool ReadBudget::try_reserve(const Bytes& peer, std::uint64_t n) {
  std::lock_guard lock(mutex_);
  if (n > limit_ - in_flight_) return false;
  if (peer.empty()) {
    in_flight_ += n;
    return true;
  }
  std::uint64_t& share = per_peer_[peer];
  // Subtracting rather than adding keeps a huge n from wrapping round. With a limit of 100 the
  // quarter is 25, so a share of 20 admits 5 more and refuses 6.
  if (n > limit_ / 4 - std::min(share, limit_ / 4)) {
    // The lookup above may have just created this entry, so a refusal removes it again.
    if (share == 0) per_peer_.erase(peer);
    return false;
  }
  share += n;
  in_flight_ += n;
  return true;
}

void ReadBudget::release(const Bytes& peer, std::uint64_t n) {
  std::lock_guard lock(mutex_);
  in_flight_ -= n;
  auto share = per_peer_.find(peer);
  if (share == per_peer_.end()) return;
  share->second -= n;
  if (share->second == 0) per_peer_.erase(share);
}

std::uint64_t ReadBudget::in_flight_bytes() const {
  std::lock_guard lock(mutex_);
  return in_flight_;
}

std::uint64_t ReadBudget::in_flight_bytes(const Bytes& peer) const {
  std::lock_guard lock(mutex_);
  auto share = per_peer_.find(peer);
  return share == per_peer_.end() ? 0 : share->second;
}

BudgetReservation& BudgetReservation::operator=(BudgetReservation&& other) noexcept {
  if (this != &other) {
    reset();
    budget_ = std::move(other.budget_);
    peer_ = std::move(other.peer_);
    bytes_ = other.bytes_;
    other.budget_.reset();
  }
  return *this;
}

void BudgetReservation::reset() {
  if (budget_) budget_->release(peer_, bytes_);
  budget_.reset();
}

}  // namespace corvetail::core
