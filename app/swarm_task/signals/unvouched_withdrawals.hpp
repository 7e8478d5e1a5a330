#pragma once
// UnvouchedWithdrawals: withdrawals a history page carried for rows this node does not hold,
// signed by signers it does not know, from a source it did not count in the group yet
// (core/history/page_deletions.hpp's `unvouched`). A member who only reads often answers a
// newcomer before anything made it show its proof there; once it does (the people book's
// `on_counted`), what it passed on is judged again, as a member's. Anybody can answer pages, and
// every stranger on a group's topic is asked for one, so what waits here is bounded four ways:
// `kPerSource` withdrawals a source and group (the first ones stay); `kPerGroup` a group, past
// which the source holding the most there gives up its last one (ties: the source kept most
// recently), so that fresh ids by the dozen, each with a page, push out only each other while a
// reader who passed on a few stays; `kInAll` over the groups, past which the group holding the
// most gives way by the same rule, so that a flood in one group never reaches another's; and
// `kLifetime` seconds, past which what a source that never proved itself passed on is gone. Any
// thread.
//
//   auto now_judged = table.keep(group_id, source, page.deletions.unvouched, now, [&] { return counted(); });
//   vouch_withdrawals(context, group_id, source);   // the source counts now
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/records/interface_events.hpp"
#include "core/messaging/signal_members.hpp"
#include "core/records/moderation.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

struct SwarmTaskContext;

class UnvouchedWithdrawals {
 public:
  static constexpr std::size_t kPerSource = 256;
  static constexpr std::size_t kPerGroup = 4 * kPerSource;
  static constexpr std::size_t kInAll = 4 * kPerGroup;
  static constexpr std::int64_t kLifetime = 600;

  /// Keeps the withdrawals `source` passed on in the group, unless `counted()`, asked under the
  /// table's lock, says the source counts by now: then they come back, to be judged at once.
  /// `now` in Unix seconds.
  std::vector<core::DeleteMediaSignal> keep(const std::string& group_id, const p2p::PeerId& source,
                                            std::vector<core::DeleteMediaSignal> signals, std::int64_t now,
                                            const std::function<bool()>& counted);
  /// What waits from `source` in the group, taken out; nothing once its lifetime is over.
  std::vector<core::DeleteMediaSignal> take(const std::string& group_id, const p2p::PeerId& source, std::int64_t now);
  /// How many withdrawals wait, past their lifetime or not.
  std::size_t size() const;

 private:
  using Pair = std::pair<std::string, p2p::PeerId>;
  struct Held {
    std::vector<core::DeleteMediaSignal> signals;
    std::int64_t kept_at = 0;
    /// The order pairs were first kept in.
    std::uint64_t order = 0;
  };
  void drop_expired_locked(std::int64_t now);
  /// Brings the group, then all groups, back within their bounds.
  void bound_locked(const std::string& group_id);
  /// The pair holding the most among those `among` accepts (ties: the one kept most recently).
  std::map<Pair, Held>::iterator fullest_locked(const std::function<bool(const Pair&)>& among);
  /// The pair gives up its last withdrawal; gone with its last.
  void give_up_one_locked(std::map<Pair, Held>::iterator pair);

  mutable std::mutex mutex_;
  std::map<Pair, Held> held_;
  std::uint64_t next_order_ = 0;
};

/// Judges the withdrawals as passed on by a member of the group, in place (on the blocking pool):
/// each kept to wait for its row or taking the row it finds, whose media goes with it, the
/// interface told.
void judge_vouched_withdrawals(core::SqliteStore& store, const std::filesystem::path& data_folder,
                               InterfaceEvents& events, const core::MemberBook& book, const std::string& group_id,
                               const p2p::PeerId& source, std::vector<core::DeleteMediaSignal> signals,
                               std::int64_t now);

/// The source now counts in the group: what it passed on before waits no more, and is judged on
/// the blocking pool.
void vouch_withdrawals(const SwarmTaskContext& context, const std::string& group_id, const p2p::PeerId& source);

}  // namespace corvetail::app::swarm_task
