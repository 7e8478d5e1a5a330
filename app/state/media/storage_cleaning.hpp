#pragma once
// The storage clean-up running now, or the last one to end, as the interface was last told of
// it: a page opened (or reloaded) while one runs follows it from there, and one opened just after
// it ended still hears how it ended. One clean-up runs at a time. One lock, held for each read or
// change.
#include <mutex>
#include <optional>

#include "app/records/storage_records.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

class StorageCleaning {
 public:
  /// What a page is shown: the latest report and how long ago it came.
  struct Seen {
    CleaningProgress progress;
    p2p::Duration age{};
  };

  /// Starts a job with its first report; false, changing nothing, while another one runs.
  bool begin(const CleaningProgress& first, p2p::Instant now);
  /// A later report of the running job; the one with `finished` ends it.
  void report(const CleaningProgress& progress, p2p::Instant now);
  /// None before the first job.
  std::optional<Seen> latest(p2p::Instant now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<CleaningProgress> latest_;
  p2p::Instant at_{};
};

}  // namespace corvetail::app
