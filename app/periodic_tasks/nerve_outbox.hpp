#pragma once
// The Nerve outbox's sender. Every envelope meant for the Nerve nodes waits as a row of the
// store's Nerve outbox; one long-running task pushes the oldest rows again and again, thinning
// out the pushes of a row as its attempts grow, until enough Nerve nodes confirm it. A row
// leaves only on an accepted push (or a retraction); it is never dropped for age or attempts.
// The targets are the store peers the relay memory knows, named "p2p://" and their ids, then the
// alive URLs that none of them answers at.
//
//   p2p::spawn(io, p2p::boxed(nerve_outbox_task(timers, NerveOutboxParts{store, alive_nerves, push})));
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/periodic_tasks/node_list_check.hpp"
#include "core/node/relay_memory.hpp"
#include "core/store/nerve_outbox.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// A test may shorten both (app/runtime/loop_pauses.hpp).
inline constexpr p2p::Duration kNerveOutboxFirstPass = std::chrono::seconds(45);
inline constexpr p2p::Duration kNerveOutboxPause = std::chrono::seconds(60);
inline constexpr std::int64_t kNerveOutboxRowsPerPass = 25;
inline constexpr std::size_t kNerveTargetsPerAttempt = 4;
/// Beyond this many attempts a row still pending is warned about at every push.
inline constexpr std::int64_t kNerveOutboxWarnAttempts = 200;

/// Pushes one envelope to one Nerve target; true when the target has it (or will never take it).
using PushToNerve = std::function<p2p::BoxFuture<bool>(std::string target, Bytes envelope)>;

/// The targets one attempt tries, out of all those known: at most four, in random order.
std::vector<std::string> random_nerve_targets(std::vector<std::string> targets);

struct NerveOutboxParts {
  core::SqliteStorePtr store;
  /// The base URLs of the Nerve nodes known alive; copied at each attempt.
  std::shared_ptr<AliveNerveUrls> alive_nerves;
  /// When there is one, the store peers it knows are offered before the URLs.
  std::shared_ptr<core::RelayMemory> relay_memory;
  std::function<p2p::Instant()> monotonic_now = [] { return p2p::Clock::now(); };
  PushToNerve push;
  std::function<std::int64_t()> now_seconds = [] { return core::store_now_seconds(); };
  std::function<std::vector<std::string>(std::vector<std::string>)> pick_targets = random_nerve_targets;
};

enum class NerveAttempt { Done, Kept };

/// Whether a pass pushes a row with `attempts` so far: every pass below 10, then every second
/// pass from 10, every third from 20 … every fifth from 40, every sixth from 50 on.
bool nerve_outbox_row_due(std::int64_t attempts);

/// One push of the row to the targets known now. Accepted (the row deleted) when two targets
/// confirm, or the only one does, or any one does after three earlier attempts; a row that
/// went meanwhile is done too. No target at all leaves the row untouched.
p2p::Task<NerveAttempt> nerve_outbox_attempt(NerveOutboxParts parts, core::NerveOutboxRow row);

/// The first push of an entry just enqueued (no earlier attempt); a row that stays is the
/// outbox task's.
p2p::Task<void> first_nerve_push(NerveOutboxParts parts, core::NerveOutboxRow row);

/// Runs for ever: the first pass 45 s after the start, then 60 s after each pass ends.
p2p::Task<void> nerve_outbox_task(std::shared_ptr<p2p::TimerSource> timers, NerveOutboxParts parts);

}  // namespace corvetail::app
