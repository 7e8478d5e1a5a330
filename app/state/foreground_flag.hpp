#pragma once
// Whether the application counts as in the foreground, for work that waits while it is not (the
// history fill). How it is told is the flag's mode: `Always` (a desktop window that nobody
// reports on: always foreground), `Fixed` (a flag chosen once), `Shared` (a flag the shell
// sets whenever the window is shown or hidden). One mutex, held for one read or write.
#include <cstdint>
#include <mutex>

namespace corvetail::app {

enum class GatingMode : std::uint8_t { Always = 0, Fixed = 1, Shared = 2 };

class ForegroundFlag {
 public:
  explicit ForegroundFlag(GatingMode mode = GatingMode::Always, bool fixed = true) : mode_(mode), fixed_(fixed) {}

  bool is_foreground() const {
    switch (mode_) {
      case GatingMode::Always: return true;
      case GatingMode::Fixed: return fixed_;
      case GatingMode::Shared: break;
    }
    std::lock_guard lock(mutex_);
    return shown_;
  }
  /// The shell's word on the window; read only in `Shared` mode.
  void set_foreground(bool shown) {
    std::lock_guard lock(mutex_);
    shown_ = shown;
  }

 private:
  const GatingMode mode_;
  const bool fixed_;
  mutable std::mutex mutex_;
  bool shown_ = true;
};

}  // namespace corvetail::app
