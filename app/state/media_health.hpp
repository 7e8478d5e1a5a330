#pragma once
// The health of the user's own media: per content id, the reachable peers that announce
// themselves as its holders in the distributed hash table, how many of them count, and when
// that was measured. The health report task is its only writer and replaces entries whole;
// the interface reads it. One mutex, held only for one operation.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvetail::app {

struct MediaHealth {
  std::vector<std::string> holders;  // peer id texts
  std::uint64_t holder_count = 0;
  std::int64_t measured_at = 0;
  bool operator==(const MediaHealth&) const = default;
};

class MediaHealthTable {
 public:
  /// Runs `write` with the table locked (for a batch of entries written together).
  template <class Write>
  void update(Write write) {
    std::lock_guard lock(mutex_);
    write(entries_);
  }
  std::optional<MediaHealth> get(const std::string& cid) const;
  /// A copy of every entry.
  std::map<std::string, MediaHealth> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MediaHealth> entries_;
};

}  // namespace corvetail::app
