#pragma once
// Member counts of groups as the distributed hash table last gave them, each kept for two
// minutes so the network is asked at most once per group in that time. Two lookups of one
// group may run at once; the later store wins.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/core/timer.hpp"

namespace corvetail::app {

class MemberCountCache {
 public:
  /// An entry this old in whole seconds is still answered.
  static constexpr std::int64_t kFreshSeconds = 119;

  /// The count taken at most `kFreshSeconds` whole seconds before `now`.
  std::optional<std::uint64_t> fresh(std::string_view group_id, p2p::Instant now) const;
  void store(std::string group_id, std::uint64_t count, p2p::Instant taken_at);

 private:
  struct Entry {
    std::uint64_t count = 0;
    p2p::Instant taken_at;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace corvetail::app
