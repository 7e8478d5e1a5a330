#pragma once
// When another device of the account comes back while a group is open, the history backfill of
// that group may have been planned without it. `resume_backfill_for_sibling` decides, once per
// return, whether to start the open group's backfill, to stop and restart a running one that
// does not use the returning device, or to do nothing (with the reason), and does it. One
// resumption per opening of a group: opening a group again allows the next.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app::downloads {

/// Shared with the group-opening command (which sets it) and the history synchronisation.
struct SiblingResumeState {
  std::mutex mutex;
  std::optional<std::string> open_group;
  std::uint64_t mark_at_open = 0;
  bool resumed = false;
};

/// What the decision asks of the application; each call takes its own locks.
class SiblingResumeHost {
 public:
  virtual ~SiblingResumeHost() = default;
  virtual std::optional<std::string> open_group() = 0;
  /// Grows with every return of another device of the account.
  virtual std::uint64_t sibling_mark() = 0;
  /// Another device is connected now and the network is not metered.
  virtual bool can_resume() = 0;
  virtual bool backfill_running(const std::string& group) = 0;
  virtual bool backfill_asks_sibling(const std::string& group) = 0;
  virtual void stop_backfill(const std::string& group) = 0;
  /// Starts the backfill (reason "sibling-return"); a short description of its plan.
  virtual std::string start_backfill(const std::string& group) = 0;
  /// Ready after the next return of another device.
  virtual p2p::BoxFuture<void> wait_for_sibling_return() = 0;
};

enum class SiblingSkip : std::uint8_t { NotOpenGroup = 0, AlreadyThere = 1, AlreadyResumed = 2, Unavailable = 3, AsksSibling = 4 };
std::string_view sibling_skip_text(SiblingSkip reason);

namespace sibling_decision {
struct Start {
  std::string group;
};
struct Restart {
  std::string group;
};
struct Skip {
  SiblingSkip reason;
};
}  // namespace sibling_decision
using SiblingResumeDecision = std::variant<sibling_decision::Start, sibling_decision::Restart, sibling_decision::Skip>;

SiblingResumeDecision resume_backfill_for_sibling(SiblingResumeHost& host, SiblingResumeState& state);

inline constexpr auto kSiblingResumeDelay = std::chrono::seconds(3);

/// For ever: wait for a return, sleep 3 s, decide (the decision is dropped).
p2p::Task<void> sibling_return_watcher(std::shared_ptr<SiblingResumeHost> host,
                                       std::shared_ptr<SiblingResumeState> state,
                                       std::shared_ptr<p2p::TimerSource> timers);

}  // namespace corvetail::app::downloads
