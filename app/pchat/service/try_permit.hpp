#pragma once
// TryPermit: one permit that is taken without waiting and given back when its holder goes,
// from whichever thread the holder ends on (a pass may end on another worker than it began).
//
//   auto held = permit.try_take();
//   if (!held) return busy;   // another pass runs
#include <atomic>
#include <optional>
#include <utility>

namespace corvetail::app::pchat {

class TryPermit {
 public:
  class Held {
   public:
    explicit Held(std::atomic<bool>& taken) : taken_(&taken) {}
    Held(Held&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (taken_) taken_->store(false);
    }

   private:
    std::atomic<bool>* taken_;
  };

  /// None while another holder keeps the permit.
  std::optional<Held> try_take() {
    if (taken_.exchange(true)) return std::nullopt;
    return std::optional<Held>(std::in_place, taken_);
  }

 private:
  std::atomic<bool> taken_{false};
};

}  // namespace corvetail::app::pchat
