#pragma once
// BackfillRegistry: the process-wide table that lets at most one backfill run work on a group.
// A run claims its group and gets a token; every step of the run that waited asks again whether
// it still holds that token, and a run that lost it stops without touching the group. Commands
// cancel a group's run (leaving the group) or forget every trace of its history bookkeeping
// (deleting it). One mutex, held for one lookup and update at a time.
//
// An entry lives while it holds something: a run, the running fill's floor or a pending scroll
// push. A cancelled entry keeps its floor so that the next run resumes from it. A run that waits
// for a scroll push leaves its waker in the entry; the push, or a cancel, wakes it under the
// lock.
//
// A fill that loses its run (released or cancelled) is told to `fill_ended` under the lock, so
// that the group's sync state stops showing a fill before a new claim can start another: the
// lock order is this registry first, then whatever `fill_ended` takes.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/waker.hpp"

namespace corvetail::core {

enum class RunKind : std::uint8_t { Fill = 0, Preview = 1, Open = 2 };
/// What a run waiting for a scroll push finds: the push, nothing yet, or its group lost.
enum class ScrollPushWait : std::uint8_t { Pushed, Waiting, Lost };

class BackfillRegistry {
 public:
  using FillEnded = std::function<void(const std::string& group_id)>;
  explicit BackfillRegistry(FillEnded fill_ended = [](const std::string&) {}) : fill_ended_(std::move(fill_ended)) {}

  /// The new run's token, or nothing when a run already holds the group and may not be displaced:
  /// a preview never displaces a running fill or open; a fill or an open displaces a preview.
  std::optional<std::uint64_t> claim(const std::string& group_id, RunKind kind);
  bool is_current_run(const std::string& group_id, std::uint64_t token) const;
  /// An open run held by `token` becomes a fill; false otherwise.
  bool promote_to_fill(const std::string& group_id, std::uint64_t token);
  /// Sets the run's flag byte while `token` holds the group; false otherwise.
  bool set_run_flag(const std::string& group_id, std::uint64_t token, std::uint8_t value);
  std::optional<std::uint8_t> run_flag(const std::string& group_id) const;
  bool is_running(const std::string& group_id) const;
  /// Only the holder's token releases; any other does nothing.
  void release_run(const std::string& group_id, std::uint64_t token);

  void set_fill_floor(const std::string& group_id, std::int64_t floor);
  std::optional<std::int64_t> fill_floor(const std::string& group_id) const;
  void clear_fill_floor(const std::string& group_id);
  /// Lowers the running fill's floor to `floor` while `token` holds the group.
  void lower_fill_floor(const std::string& group_id, std::uint64_t token, std::int64_t floor);
  /// The user scrolled back past the oldest loaded message: marks a scroll push for the
  /// group's fill, once, when its entry holds a run or a floor. True when it marked one.
  bool push_scroll(const std::string& group_id);
  /// Takes a pending scroll push; true when there was one.
  bool clear_scroll_push(const std::string& group_id);
  /// For the run holding `token`: takes the pending scroll push, or keeps `waker` to be woken
  /// by the next push or cancel. Lost when the entry is gone or another run holds it.
  ScrollPushWait take_scroll_push(const std::string& group_id, std::uint64_t token, const p2p::Waker& waker);

  /// Stops the group's run unless it is a preview (leaving a group never stops a private chat's
  /// preview). True when a run held the group.
  bool cancel_group_backfill(const std::string& group_id);
  /// Cancels, clears the floor and deletes the group's history settings, each key on its own
  /// (a failed delete is passed over). The saturated-seconds note stays.
  void forget_group_sync_state(SqliteStore& store, const std::string& group_id);

  std::size_t entries() const;

 private:
  struct Entry {
    std::optional<std::uint64_t> holder;
    std::optional<std::int64_t> floor;
    RunKind kind = RunKind::Fill;
    std::uint8_t flag = 0;
    bool scroll_push = false;
    std::optional<p2p::Waker> waiting;  // the run waiting for a scroll push
  };
  static void wake_waiting(Entry& entry);
  bool cancel_locked(const std::string& group_id);
  void drop_if_empty(std::map<std::string, Entry>::iterator entry);

  FillEnded fill_ended_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t next_token_ = 1;
};

}  // namespace corvetail::core
