/*
 * Decides under one mutex whether a peer's request is served, from the peer's window and the
 * number of places its class has taken. `try_admit` hands out a guard that owns one place, and the
 * guard gives it back through `release`, by call or by destructor. A refusal takes no place, so it
 * has nothing to give back.
 */
#include "core/history/serve_limiter.hpp"

#include <algorithm>
#include <limits>

namespace corvetail::core {

AdmissionGuard& AdmissionGuard::operator=(AdmissionGuard&& other) noexcept {
  if (this != &other) {
    // The place already held goes back first; overwriting `limiter_` without this would leave it
    // counted for good.
    release();
    limiter_ = std::move(other.limiter_);
    klass_ = other.klass_;
  }
  return *this;
}

void AdmissionGuard::release() {
  // Moving the pointer out empties the member, so a second call, or the destructor of a moved-from
  // guard, does nothing. `try_admit` depends on this: its moved-from temporary dies while the
  // mutex is still held.
  if (auto limiter = std::move(limiter_)) limiter->release(klass_);
}

std::shared_ptr<ServeLimiter> ServeLimiter::create(Policy policy) {
  return std::shared_ptr<ServeLimiter>(new ServeLimiter(policy));
}

std::uint64_t ServeLimiter::in_flight(RequesterClass klass) const {
  std::lock_guard lock(mutex_);
  auto found = in_flight_.find(klass);
  return found == in_flight_.end() ? 0 : found->second;
}

std::size_t ServeLimiter::windows_held() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

void ServeLimiter::release(RequesterClass klass) {
  std::lock_guard lock(mutex_);
  auto& count = in_flight_[klass];
  if (count > 0) --count;
}

// Called with the table full: expired windows carry no limit and go first; when every window is
// still running, the oldest give way one at a time until the newcomer fits.
void ServeLimiter::make_room(p2p::Instant now) {
  std::erase_if(windows_, [now](const auto& entry) { return now - entry.second.start >= kServeWindow; });
  while (windows_.size() >= kServeWindowTableMax) {
    auto oldest = std::min_element(windows_.begin(), windows_.end(),
                                   [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
    windows_.erase(oldest);
  }
}

Admission ServeLimiter::try_admit(const p2p::PeerId& peer, RequesterClass klass, bool metered, p2p::Instant now) {
  std::lock_guard lock(mutex_);
  const ClassPolicy policy = policy_(klass);
  auto found = windows_.find(peer);
  if (found == windows_.end()) {
    if (windows_.size() >= kServeWindowTableMax) make_room(now);
    found = windows_.emplace(peer, PeerWindow{now, 0, {}}).first;
  }
  PeerWindow& window = found->second;
  if (now - window.start >= kServeWindow) window = PeerWindow{now, 0, {}};
  auto& class_count = in_flight_[klass];

  RefusalKind kind;
  if (metered) {
    kind = RefusalKind::Metered;
  } else {
    // Counted before the test: with a limit of 3, the fourth request makes 4 > 3 and is refused.
    // Stopping at the maximum keeps the count from wrapping to 0 and admitting again.
    if (window.count < std::numeric_limits<std::uint32_t>::max()) ++window.count;
    if (window.count > policy.max_per_window) {
      kind = RefusalKind::Rate;
    } else if (class_count >= policy.max_in_flight) {
      kind = RefusalKind::ClassCap;
    } else {
      ++class_count;
      return AdmissionGuard(shared_from_this(), klass);
    }
  }
  const auto bit = static_cast<std::size_t>(kind);
  const bool first = !window.logged.test(bit);
  window.logged.set(bit);
  return ServeRefusal{class_count, window.count, kind, first};
}

}  // namespace corvetail::core
