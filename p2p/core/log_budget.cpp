/*
 * Counts written and withheld lines per window under a mutex; a window opens with a call to allow,
 * not on a fixed grid.
 */
#include "p2p/core/log_budget.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p {

LogBudget::LogBudget(std::string tag, std::string kind, int lines, Duration window)
    : tag_(std::move(tag)), kind_(std::move(kind)), lines_(lines), window_(window) {}

LogBudget::LogBudget(LogBudget&& other) noexcept
    : mutex_(std::move(other.mutex_)),
      tag_(std::move(other.tag_)),
      kind_(std::move(other.kind_)),
      lines_(other.lines_),
      window_(other.window_),
      window_start_(other.window_start_),
      used_(other.used_),
      left_out_(other.left_out_) {
  // allow locks through this pointer unchecked, so the moved-from budget gets a new mutex.
  other.mutex_ = std::make_unique<std::mutex>();
}

bool LogBudget::allow(Instant now) {
  std::lock_guard lock(*mutex_);
  if (!window_start_ || now - *window_start_ >= window_) {
    // With 32 lines, 40 calls in a window write 32, and the next window's first call reports 8.
    if (left_out_ > 0) spdlog::info("{} {} {} log lines left out", tag_, left_out_, kind_);
    window_start_ = now;
    used_ = 0;
    left_out_ = 0;
  }
  if (used_ < lines_) {
    ++used_;
    return true;
  }
  ++left_out_;
  return false;
}

}  // namespace corvetail::p2p
