#pragma once
// How many objects this node served today from the fragments it keeps for other nodes, for the
// Lethe figures of the settings page. The count starts again at 0 when the local date changes.
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvetail::app {

class LetheHitsToday {
 public:
  /// `unix_now` is the wall clock in seconds; the day is its local date.
  explicit LetheHitsToday(std::function<std::int64_t()> unix_now = system_unix_seconds);

  /// One object served from a fragment.
  void note_served();
  /// The objects served since the local date last changed.
  std::uint64_t count() const;

  static std::int64_t system_unix_seconds();

 private:
  /// Starts the count again when the date of now differs from the counted one; under the lock.
  void roll_over_locked() const;

  std::function<std::int64_t()> unix_now_;
  mutable std::mutex mutex_;
  mutable std::int64_t day_ = -1;
  mutable std::uint64_t count_ = 0;
};

}  // namespace corvetail::app
