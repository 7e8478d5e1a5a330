#include "app/state/network/lethe_hits.hpp"

#include <chrono>
#include <ctime>

namespace corvetail::app {
namespace {

// The local date as one number (year and day of the year), so that any change of date shows.
std::int64_t local_day_of(std::int64_t unix_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return unix_seconds / 86'400;
  return static_cast<std::int64_t>(local.tm_year) * 1000 + local.tm_yday;
}

}  // namespace

LetheHitsToday::LetheHitsToday(std::function<std::int64_t()> unix_now) : unix_now_(std::move(unix_now)) {}

std::int64_t LetheHitsToday::system_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void LetheHitsToday::roll_over_locked() const {
  const auto today = local_day_of(unix_now_());
  if (today == day_) return;
  day_ = today;
  count_ = 0;
}

void LetheHitsToday::note_served() {
  std::lock_guard lock(mutex_);
  roll_over_locked();
  ++count_;
}

std::uint64_t LetheHitsToday::count() const {
  std::lock_guard lock(mutex_);
  roll_over_locked();
  return count_;
}

}  // namespace corvetail::app
