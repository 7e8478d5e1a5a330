#pragma once
// ThumbRequestTable: which thumbnails were lately asked of peers or came back, so that one
// page's batch does not ask again what another batch is already fetching. An id claimed by a
// batch is not claimed again for 120 s while asked, for an hour once answered and for 10 min
// once a peer said it lacks it; a released id can be claimed at once. At most 65,536 ids are
// remembered (the oldest mark goes first). Any thread: one mutex held for each call.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::app::swarm_task {

inline constexpr std::size_t kThumbMarksCap = 65'536;
inline constexpr auto kThumbAskedFor = std::chrono::seconds(120);
inline constexpr auto kThumbAnsweredFor = std::chrono::hours(1);
inline constexpr auto kThumbMissingFor = std::chrono::minutes(10);

class ThumbRequestTable {
 public:
  /// The ids not marked now, in order and without repeats; each is marked asked.
  std::vector<std::string> claim(const std::vector<std::string>& cids, p2p::Instant now);
  void release(const std::vector<std::string>& cids);
  void mark_outcomes(const std::vector<std::string>& answered, const std::vector<std::string>& missing,
                     p2p::Instant now);
  std::size_t size() const;

 private:
  enum class State { Asked, Answered, Missing };
  struct Mark {
    State state;
    p2p::Instant at;
  };
  bool live(const Mark& mark, p2p::Instant now) const;
  void set(const std::string& cid, State state, p2p::Instant now);

  mutable std::mutex mutex_;
  std::map<std::string, Mark> marks_;
};

}  // namespace corvetail::app::swarm_task
