#pragma once
// The latest lines of something that happened, kept for tests and diagnostics: the stand-ins
// that record what they were asked to do until the real service runs keep their record here.
// Thread-safe; the oldest line goes when `keep` are held.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace corvetail::app {

class RecentLines {
 public:
  explicit RecentLines(std::size_t keep) : keep_(keep) {}

  void add(std::string line);
  /// Oldest first.
  std::vector<std::string> lines() const;

 private:
  const std::size_t keep_;
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace corvetail::app
