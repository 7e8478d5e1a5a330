#pragma once
// Which thumbnails may be asked for now: for each content id, when it was last asked for and
// how that ended, so that screens, tasks and peers asking for the same thumbnails within
// seconds send one request. A content id is held back until its state's cool-down has passed:
// 45 s after a request, 120 s after it arrived, 60 s after a peer said it had none.
//
// One table serves the whole process (`thumb_request_ledger()`); each operation holds its one
// lock for its whole run and waits on nothing meanwhile.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvetail::core {

class ThumbRequestLedger {
 public:
  enum class State : std::uint8_t { Requested = 0, Received = 1, Missing = 2 };
  /// Whole seconds since a fixed reference instant, never going back.
  using Clock = std::function<std::uint64_t()>;

  static constexpr std::size_t kPruneAbove = 4'096;

  /// A ledger on the monotonic clock, seconds counted from its creation.
  ThumbRequestLedger();
  explicit ThumbRequestLedger(Clock clock) : clock_(std::move(clock)) {}

  /// The content ids of `cids` that are due, in order and each once, now marked requested.
  std::vector<std::string> take_due(const std::vector<std::string>& cids);
  void record_outcome(const std::vector<std::string>& received, const std::vector<std::string>& missing);
  /// Makes content ids still marked requested due again at once (after a failed request).
  void forget_pending(const std::vector<std::string>& cids);

  std::size_t size() const;

 private:
  struct Entry {
    State state;
    std::uint64_t at;
  };
  static bool expired(const Entry& entry, std::uint64_t now);

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

/// The process-wide ledger, created empty on first use.
ThumbRequestLedger& thumb_request_ledger();

}  // namespace corvetail::core
