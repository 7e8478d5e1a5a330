#pragma once
// ServeLimiter: admits or refuses one served request by the asker's class and its recent rate.
// Each peer has a 60-second window of requests (refused ones count too, metered refusals do
// not); each class has a count of admitted requests not yet released. The rate test comes
// before the class cap. Everything is behind one mutex, held for one admission or one release.
//
// The window table holds at most 1024 peers: when it is full, expired windows go first, then
// the oldest ones, one by one. It is never emptied at once, so a flood of fresh peer ids cannot
// reset the limits of the peers already counted.
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include "core/history/requester_class.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::core {

inline constexpr p2p::Duration kServeWindow = std::chrono::seconds(60);
inline constexpr std::size_t kServeWindowTableMax = 1024;

enum class RefusalKind : std::uint8_t { Metered = 0, Rate = 1, ClassCap = 2 };

struct ServeRefusal {
  std::uint64_t class_in_flight = 0;
  std::uint32_t window_count = 0;
  RefusalKind kind = RefusalKind::Metered;
  bool first_in_window = false;  // this kind was not yet reported for this peer in this window
  bool operator==(const ServeRefusal&) const = default;
};

class ServeLimiter;

/// Held while an admitted request is served; releasing it (or dropping it) gives its class's
/// place back exactly once.
class AdmissionGuard {
 public:
  AdmissionGuard(std::shared_ptr<ServeLimiter> limiter, RequesterClass klass)
      : limiter_(std::move(limiter)), klass_(klass) {}
  AdmissionGuard(AdmissionGuard&& other) noexcept = default;
  AdmissionGuard& operator=(AdmissionGuard&& other) noexcept;
  AdmissionGuard(const AdmissionGuard&) = delete;
  AdmissionGuard& operator=(const AdmissionGuard&) = delete;
  ~AdmissionGuard() { release(); }

  void release();
  RequesterClass requester_class() const { return klass_; }

 private:
  std::shared_ptr<ServeLimiter> limiter_;
  RequesterClass klass_;
};

using Admission = std::variant<AdmissionGuard, ServeRefusal>;

class ServeLimiter : public std::enable_shared_from_this<ServeLimiter> {
 public:
  using Policy = ClassPolicy (*)(RequesterClass);
  static std::shared_ptr<ServeLimiter> create(Policy policy);

  Admission try_admit(const p2p::PeerId& peer, RequesterClass klass, bool metered, p2p::Instant now);
  ClassPolicy policy(RequesterClass klass) const { return policy_(klass); }
  std::uint64_t in_flight(RequesterClass klass) const;
  std::size_t windows_held() const;

 private:
  friend class AdmissionGuard;
  explicit ServeLimiter(Policy policy) : policy_(policy) {}

  struct PeerWindow {
    p2p::Instant start;
    std::uint32_t count = 0;
    std::bitset<3> logged;
  };

  void release(RequesterClass klass);
  void make_room(p2p::Instant now);

  Policy policy_;
  mutable std::mutex mutex_;
  std::map<RequesterClass, std::uint64_t> in_flight_;
  std::map<p2p::PeerId, PeerWindow> windows_;
};

/// History pages and reconciliation fetches share one limiter, rounds have the other.
struct ServeLimiters {
  std::shared_ptr<ServeLimiter> pages = ServeLimiter::create(&page_policy);
  std::shared_ptr<ServeLimiter> rounds = ServeLimiter::create(&round_policy);
};

}  // namespace corvetail::core
