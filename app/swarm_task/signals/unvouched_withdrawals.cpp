/*
 * Holds withdrawals in a table keyed by group and source until the source counts, then has them
 * judged. `keep` either hands a batch straight back or stores it and trims the table;
 * `vouch_withdrawals` takes a pair's batch out and spawns a job that runs
 * `judge_vouched_withdrawals`. The table's methods share `held_` and `next_order_` under `mutex_`,
 * which callers of the `_locked` helpers must already hold. No timer runs: entries expire only
 * while `keep` or `take` is at work.
 */
#include "app/swarm_task/signals/unvouched_withdrawals.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "app/records/event_payloads.hpp"
#include "app/swarm_task/signals/deletion_tasks.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/history/page_deletions.hpp"

namespace corvetail::app::swarm_task {

void UnvouchedWithdrawals::drop_expired_locked(std::int64_t now) {
  // With a lifetime of 600, an entry kept at 1000 is still there at 1599 and gone at 1600. A later
  // `keep` for the same pair does not renew `kept_at`.
  std::erase_if(held_, [now](const auto& entry) { return now - entry.second.kept_at >= kLifetime; });
}

std::map<UnvouchedWithdrawals::Pair, UnvouchedWithdrawals::Held>::iterator UnvouchedWithdrawals::fullest_locked(
    const std::function<bool(const Pair&)>& among) {
  auto fullest = held_.end();
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (!among(it->first)) continue;
    // Pairs compare by count first, then by `order`, so among equal counts the higher `order`
    // wins. The result is `end()` when `among` accepts nothing, which callers must rule out before
    // using it.
    if (fullest == held_.end() ||
        std::pair(it->second.signals.size(), it->second.order) >
            std::pair(fullest->second.signals.size(), fullest->second.order)) {
      fullest = it;
    }
  }
  return fullest;
}

void UnvouchedWithdrawals::give_up_one_locked(std::map<Pair, Held>::iterator pair) {
  pair->second.signals.pop_back();
  // An entry without signals must not stay: `pop_back` on an empty vector is undefined. The erase
  // also invalidates the iterator passed in.
  if (pair->second.signals.empty()) held_.erase(pair);
}

void UnvouchedWithdrawals::bound_locked(const std::string& group_id) {
  std::map<std::string, std::size_t> waiting;
  for (const auto& [pair, held] : held_) waiting[pair.first] += held.signals.size();
  // Only what was just kept can pass a bound: the loops give up at most that many.
  const auto in_group = [](const std::string& group) {
    // The predicate refers to the caller's string, so that string has to outlive the search.
    return [&group](const Pair& pair) { return pair.first == group; };
  };
  // Example: sources with orders 0 to 3 hold 256 each and a fifth brings 3, so 1027 wait against
  // 1024. Orders 3, 2 and 1 each lose one in turn, and the fifth keeps its 3. `here` is a
  // reference, so the sum below sees the lowered count.
  for (auto& here = waiting[group_id]; here > kPerGroup; --here) {
    give_up_one_locked(fullest_locked(in_group(group_id)));
  }
  std::size_t total = 0;
  for (const auto& [group, count] : waiting) total += count;
  for (; total > kInAll; --total) {
    // The group holding the most; ties: the one whose latest source was kept most recently.
    auto fullest = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (fullest == held_.end() || std::pair(waiting[it->first.first], it->second.order) >
                                        std::pair(waiting[fullest->first.first], fullest->second.order)) {
        fullest = it;
      }
    }
    const std::string group = fullest->first.first;
    // The count has to follow each removal, since the next round picks its group by these numbers.
    --waiting[group];
    give_up_one_locked(fullest_locked(in_group(group)));
  }
}

// `counted` runs with `mutex_` held, and that mutex is not recursive, so the callback must not
// call into this table.
std::vector<core::DeleteMediaSignal> UnvouchedWithdrawals::keep(const std::string& group_id,
                                                                const p2p::PeerId& source,
                                                                std::vector<core::DeleteMediaSignal> signals,
                                                                std::int64_t now,
                                                                const std::function<bool()>& counted) {
  std::lock_guard lock(mutex_);
  // `vouch_withdrawals` takes what waits under this lock once the book counts the source: asked
  // here under it too, the source's proof never lands between the question and the keeping.
  if (counted && counted()) return signals;
  drop_expired_locked(now);
  // Returning before the emplace keeps out entries that hold nothing.
  if (signals.empty()) return {};
  Pair pair{group_id, source};
  auto found = held_.find(pair);
  if (found == held_.end()) found = held_.emplace(std::move(pair), Held{{}, now, next_order_++}).first;
  auto& kept = found->second.signals;
  for (auto& signal : signals) {
    // With 250 waiting and 10 new distinct ones, 6 are kept and the last 4 are dropped.
    if (kept.size() >= kPerSource) break;
    // `kept` grows during the loop, so this also catches repeats within one batch; the first copy
    // stays.
    const bool known = std::ranges::any_of(kept, [&](const core::DeleteMediaSignal& held) {
      return held.message_id == signal.message_id && held.sender_peer_id == signal.sender_peer_id;
    });
    if (!known) kept.push_back(std::move(signal));
  }
  // This may erase the very entry just filled, so `found` and `kept` must not be used after it.
  bound_locked(group_id);
  return {};
}

std::vector<core::DeleteMediaSignal> UnvouchedWithdrawals::take(const std::string& group_id,
                                                                const p2p::PeerId& source, std::int64_t now) {
  std::lock_guard lock(mutex_);
  drop_expired_locked(now);
  auto found = held_.find(Pair{group_id, source});
  if (found == held_.end()) return {};
  auto signals = std::move(found->second.signals);
  held_.erase(found);
  return signals;
}

std::size_t UnvouchedWithdrawals::size() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [pair, held] : held_) count += held.signals.size();
  return count;
}

void judge_vouched_withdrawals(core::SqliteStore& store, const std::filesystem::path& data_folder,
                               InterfaceEvents& events, const core::MemberBook& book, const std::string& group_id,
                               const p2p::PeerId& source, std::vector<core::DeleteMediaSignal> signals,
                               std::int64_t now) {
  // Counted before the vector is moved into the judging call below.
  const auto count = signals.size();
  core::SignalMembers members(store, group_id, book);
  const auto judged =
      core::apply_vouched_deletions(store, group_id, std::move(signals), now, source.to_bytes(), members);
  spdlog::info("[SYNC] {} retiradas de {} que pasó {} antes de mostrarse miembro: se juzgan otra vez ({} quitan su "
               "fila)",
               count, truncate_utf8(group_id, 8), peer_id_short(source), judged.applied.size());
  // Only applied deletions remove media and emit an event; the others show up just in the logged
  // total.
  for (const auto& deletion : judged.applied) {
    remove_withdrawn_media(store, data_folder, deletion.signal, deletion.pieces);
    const auto& signal = deletion.signal;
    events.emit("message-deleted", to_json(MessageDeleted{signal.message_id, signal.group_id, signal.media_cid}));
  }
}

void vouch_withdrawals(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& source) {
  if (!context.store || !context.unvouched_withdrawals) return;
  // One reading of the clock serves both the lifetime check and the judging, however late the job
  // runs.
  const auto now = context.now_seconds();
  auto signals = context.unvouched_withdrawals->take(group_id, source, now);
  if (signals.empty()) return;
  // The job captures copies and shared pointers, never `context` itself, because it may run after
  // this call returns. `mutable` lets it move the signals out of its own capture.
  context.spawn([store = context.store, folder = context.data_folder, events = context.events,
                 book = node_member_book(context), group_id, source, signals = std::move(signals), now]() mutable {
    judge_vouched_withdrawals(*store, folder, *events, book, group_id, source, std::move(signals), now);
  });
}

}  // namespace corvetail::app::swarm_task
