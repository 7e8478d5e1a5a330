/*
 * Schedules the account state's work from timers and counters kept in one `AccountLoopState`. A
 * loop pass reconciles the profile name, flushes queued changes, then decides between a full sync,
 * a cheap poll for a newer root, or neither, and last may run the legacy index move. Each step
 * goes through `supervised_result`, so a failure inside it comes back as an empty result and the
 * loop goes on, while a stop ends the loop at once. The outcome of a sync sets the earliest time
 * of the next one.
 */
#include "app/pchat/runtime/account_loop.hpp"

#include <algorithm>

#include "app/pchat/account/legacy_index/legacy_index_migration.hpp"
#include "app/pchat/runtime/pchat_loops.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/account_dirty.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

constexpr p2p::Duration kAcctSettleCap = 30s;
constexpr p2p::Duration kAcctBackoffFirst = 30s;
constexpr p2p::Duration kAcctBackoffMax = 900s;
constexpr p2p::Duration kAcctCompletePeriod = 86'400s;
constexpr p2p::Duration kAcctPublishedPause = 6s;
constexpr p2p::Duration kAcctNoLegacyListPause = 21'600s;

// Held only in memory: a restarted loop begins with no back-off and a first pass that syncs
// whatever the timers say.
struct AccountLoopState {
  p2p::Instant dirty_changed_at;
  std::optional<p2p::Instant> dirty_since;
  // Holds back syncs for local changes or the first projection, and polls too; a due complete pass
  // and the first loop pass do not wait for it.
  p2p::Instant full_not_before;
  p2p::Instant next_poll;
  p2p::Instant next_complete;
  p2p::Duration full_backoff{};
  std::optional<std::string> last_dirty;
  std::uint64_t last_poll_requests = 0;
  bool first_pass = true;
  /// A full pass has read the nodes whole; the legacy index is never looked for before.
  bool merged_once = false;
  bool legacy_pending = true;
  p2p::Instant next_legacy;
  p2p::Duration legacy_backoff{};
};

// A supervised pass of `step` that keeps its result; none after a failure inside it.
template <class T>
p2p::Task<std::optional<T>> supervised_result(std::string label, std::function<p2p::Task<T>()> step,
                                              std::shared_ptr<StopSignal> stop, bool& stopped) {
  // The supervised body fills this slot and the caller reads it afterwards, so both share it. The
  // step and the slot enter the body as parameters because the coroutine's frame owns those;
  // captures would live only as long as the lambda object.
  auto kept = std::make_shared<std::optional<T>>();
  auto body = [](std::function<p2p::Task<T>()> step, std::shared_ptr<std::optional<T>> kept) -> p2p::Task<void> {
    auto running = step();
    *kept = co_await std::move(running);
  };
  auto pass = run_supervised_pass(std::move(label), p2p::boxed(body(std::move(step), kept)), std::move(stop));
  stopped = !co_await std::move(pass);
  co_return std::move(*kept);
}

// Successive failures wait 30, 60, 120, 240, 480 and then 900 s, as doubling 480 to 960 passes the
// cap. Zero means no back-off is running.
p2p::Duration next_backoff(p2p::Duration backoff) {
  return backoff == p2p::Duration::zero() ? kAcctBackoffFirst : std::min(backoff * 2, kAcctBackoffMax);
}

p2p::Task<std::uint64_t> flush_step(AccountLoopParts parts) {
  auto flushing = flush_account_changes(std::move(parts));
  co_return co_await std::move(flushing);
}

p2p::Task<LegacyIndexOutcome> legacy_index_step(AccountLoopParts parts) {
  auto migrating = migrate_legacy_index(std::move(parts));
  co_return co_await std::move(migrating);
}

// When the legacy-index pass comes again after `outcome` (none: it failed inside); settled for
// good when it needs no other run.
void schedule_legacy_pass(AccountLoopState& state, const std::optional<LegacyIndexOutcome>& outcome,
                          p2p::Instant now) {
  // A migration that leaves entries to retry is not settled: with `to_retry` at 2 it takes the
  // back-off branch below and runs again.
  const bool settled =
      outcome && (outcome->is<LegacyIndexOutcome::AlreadyDone>() || outcome->is<LegacyIndexOutcome::AccountHasLists>() ||
                  outcome->is<LegacyIndexOutcome::NoListAfterDays>() ||
                  (outcome->is<LegacyIndexOutcome::Migrated>() &&
                   std::get<LegacyIndexOutcome::Migrated>(outcome->value).summary.to_retry == 0));
  if (settled) {
    state.legacy_pending = false;
  } else if (outcome && outcome->is<LegacyIndexOutcome::NoListYet>()) {
    // Having no list yet is an answer, not a failure, so the back-off is cleared. The long pause
    // that follows is therefore not cut short by a poll request, which moves `next_legacy` only
    // while a back-off is running.
    state.legacy_backoff = {};
    state.next_legacy = now + kAcctNoLegacyListPause;
  } else {
    // Failures, and entries left to retry: those are tried again after the back-off.
    state.legacy_backoff = next_backoff(state.legacy_backoff);
    state.next_legacy = now + state.legacy_backoff;
  }
}

}  // namespace

// The cases follow the order of the alternatives in the outcome's variant; reordering them there
// changes the kinds here, and with them the loop's scheduling.
int account_sync_kind(const AccountSyncOutcome& outcome) {
  switch (outcome.value.index()) {
    case 1: return 1;  // UpToDate
    case 2: return 2;  // Published
    case 3: return 3;  // PartlyPublished
    case 4: return 4;  // NotAccepted
    case 5: return 5;  // IncompleteRead
    case 6: return 6;  // TooBig
    case 7: return 7;  // Failed
    default: return 0;  // NoNodes
  }
}

p2p::Task<void> run_account_state_loop(AccountLoopHooks hooks, std::shared_ptr<StopSignal> stop) {
  // The reference stays good for the whole loop because `hooks`, held by value in the coroutine's
  // frame, keeps the service alive.
  auto& service = *hooks.parts.sync.service;
  const auto timers = service.transport().timers;
  auto waiting = wait_for_node_candidates(hooks.parts.sync.service, stop);
  if (!co_await std::move(waiting)) co_return;
  account_loop_start(hooks.parts);

  const auto start = timers->now();
  AccountLoopState state{
      .dirty_changed_at = start,
      .dirty_since = std::nullopt,
      .full_not_before = start,
      .next_poll = start,
      .next_complete = start + std::chrono::duration_cast<p2p::Duration>(full_pass_delay(service)),
      .full_backoff = {},
      .last_dirty = std::nullopt,
      .last_poll_requests = service.poll_requests().load(),
      .first_pass = true,
      .merged_once = false,
      .legacy_pending = true,
      .next_legacy = start,
      .legacy_backoff = {},
  };
  for (;;) {
    auto now = timers->now();
    // Compared as a counter, so several requests between two passes count as one.
    if (const auto requests = service.poll_requests().load(); requests != state.last_poll_requests) {
      state.last_poll_requests = requests;
      state.next_poll = now;
      // Ending a back-off also makes a complete pass due now, so the sync is retried in this very
      // pass even without local changes. With no back-off running, `full_not_before` is kept, and
      // the short pause after a publication still holds.
      if (state.full_backoff != p2p::Duration::zero()) {
        state.full_backoff = {};
        state.full_not_before = now;
        state.next_complete = std::min(state.next_complete, now);
      }
      if (state.legacy_backoff != p2p::Duration::zero()) {
        state.legacy_backoff = {};
        state.next_legacy = now;
      }
    }
    const bool active = hooks.other_device_active();
    const p2p::Duration pass_pause = active ? 1s : 5s;
    const p2p::Duration settle_time = active ? 1s : 3s;
    const p2p::Duration poll_interval = active ? 5s : 20s;
    bool stopped = false;

    auto naming = supervised_result<bool>("estado de cuenta (nombre)", hooks.reconcile_profile_name, stop, stopped);
    if (const auto took = co_await std::move(naming); took && *took) {
      service.env().host_notify_ui(pchat_ui::AccountChanged{{"profile"}});
    }
    if (stopped) co_return;

    // Any value but "4", a missing one included, asks for the first projection. The setting is
    // read again before the legacy step, since the sync in between may have completed it.
    const bool needs_boot = service.config_get("acct:boot") != "4";
    if (!needs_boot && !state.first_pass) {
      if (auto queued = core::count_acct_changes(*service.env().host_store()); queued && *queued > 0) {
        auto flushing = supervised_result<std::uint64_t>(
            "estado de cuenta (cambios)", [parts = hooks.parts] { return flush_step(parts); }, stop, stopped);
        (void)co_await std::move(flushing);
        if (stopped) co_return;
      }
    }

    const auto dirty = service.config_get(core::kAcctDirtySetting);
    now = timers->now();
    // Each new value of the marker restarts the quiet time, but `dirty_since` keeps the moment it
    // first appeared, until the marker is gone.
    if (dirty != state.last_dirty) {
      state.last_dirty = dirty;
      state.dirty_changed_at = now;
      if (!dirty) state.dirty_since.reset();
      else if (!state.dirty_since) state.dirty_since = now;
    }
    if (!dirty) state.dirty_since.reset();
    // A marker that changes every half second never reaches the quiet time, yet is due 30 s after
    // `dirty_since`. Either way the sync still waits for `full_not_before`.
    const bool changes_due = dirty &&
                             (now - state.dirty_changed_at >= settle_time ||
                              (state.dirty_since && now - *state.dirty_since >= kAcctSettleCap)) &&
                             now >= state.full_not_before;
    const bool complete_due = now >= state.next_complete;
    const bool boot_due = needs_boot && now >= state.full_not_before;
    bool run_full = changes_due || complete_due || boot_due;
    if (!run_full) {
      run_full = state.first_pass;
      // Polls only when no sync is due already, as a sync makes the poll pointless. The next poll
      // time is set before the call, so a failed poll also waits a whole interval.
      if (!state.first_pass && now >= state.next_poll && now >= state.full_not_before) {
        state.next_poll = now + poll_interval;
        auto polling = supervised_result<bool>(
            "estado de cuenta (sondeo)", [service = hooks.parts.sync.service] { return poll_account_root(service); },
            stop, stopped);
        if (const auto newer = co_await std::move(polling); newer && *newer) run_full = true;
        if (stopped) co_return;
      }
    }

    if (run_full) {
      const bool complete = complete_due;
      auto syncing = supervised_result<AccountSyncReport>(
          "estado de cuenta",
          [parts = hooks.parts, needs_boot, complete] { return account_state_step(parts, needs_boot, complete); }, stop,
          stopped);
      const auto report = co_await std::move(syncing);
      if (stopped) co_return;
      now = timers->now();
      // Never goes back to false: one complete read is enough to open the legacy step, whatever
      // later syncs bring.
      if (report) state.merged_once = state.merged_once || report->read_complete;
      // A sync that failed inside leaves no report and counts as kind 0, ending in the growing
      // back-off like a refusal or an incomplete read.
      const int kind = report ? account_sync_kind(report->outcome) : 0;
      if (report && kind >= 1 && kind <= 3) {
        state.full_backoff = {};
        // After publishing while another device is active, change syncs and polls both rest for 6
        // s; otherwise the next may come at once.
        state.full_not_before = kind == 2 && active ? now + kAcctPublishedPause : now;
        state.next_poll = now + poll_interval;
        // A sync for the first projection counts as a complete pass, so the next one is a day
        // away.
        if (needs_boot || complete) state.next_complete = now + kAcctCompletePeriod;
      } else if (report && kind == 6) {
        state.full_backoff = kAcctBackoffMax;
        state.full_not_before = now + kAcctBackoffMax;
        if (complete) state.next_complete = now + kAcctBackoffMax;
      } else {
        state.full_backoff = next_backoff(state.full_backoff);
        state.full_not_before = now + state.full_backoff;
        // A due complete pass ignores `full_not_before`, so its own time has to move too;
        // otherwise it would run again on the next loop pass without any back-off.
        if (complete) state.next_complete = now + state.full_backoff;
      }
    }

    if (state.legacy_pending && state.merged_once && now >= state.next_legacy &&
        service.config_get("acct:boot") == "4") {
      auto migrating = supervised_result<LegacyIndexOutcome>(
          "estado de cuenta (lista vieja)", [parts = hooks.parts] { return legacy_index_step(parts); }, stop, stopped);
      const auto outcome = co_await std::move(migrating);
      if (stopped) co_return;
      schedule_legacy_pass(state, outcome, timers->now());
    }

    // Cleared even when the first sync failed, so that its retries follow the back-off.
    state.first_pass = false;
    auto pausing = wait_or_stop(timers, pass_pause, stop);
    if (!co_await std::move(pausing)) co_return;
  }
}

}  // namespace corvetail::app::pchat
