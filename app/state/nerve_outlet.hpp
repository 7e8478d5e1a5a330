#pragma once
// Where an entry of the Nerve outbox gets its first push at once: start-up plugs the outbox's
// sender in once it exists. Until then (and in runs without one) an entry only waits in the
// outbox for the outbox task's next pass. Safe from any thread; never waits.
#include <functional>
#include <mutex>
#include <string>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

class NerveOutletCell {
 public:
  /// Starts one push attempt of the entry beside the caller, without waiting for it.
  using FirstAttempt = std::function<void(std::string key, std::string group_id, Bytes envelope)>;

  void set(FirstAttempt attempt);
  /// False when nothing is plugged in.
  bool attempt(std::string key, std::string group_id, Bytes envelope) const;

 private:
  mutable std::mutex mutex_;
  FirstAttempt attempt_;
};

}  // namespace corvetail::app
