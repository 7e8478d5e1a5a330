#pragma once
// HistoryPendingTable: the node's own history page requests that are out, by request id, and
// the rule that settles one that failed. A backfill page (a run's own request, or one whose
// page goes straight to the saver) lost with its connection while another connection to the
// same peer remains is asked again, at most twice (three tries in all); every other failure
// gives the request up and its owner hears of it.
//
//   table.file(id, {owner, peer, group, after_ts});
//   auto verdict = table.settle_failure(id, is_connection_lost(failure), swarm.is_connected(peer));
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/network_queues/swarm_command.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::app::swarm_task {

/// The first request and at most two re-asks.
inline constexpr std::uint32_t kHistoryPageTries = 3;

/// A request of one of the exchange's own backfill runs, by the run's request number.
struct RunRequest {
  std::uint64_t id = 0;
};
using HistoryOwner = std::variant<RunRequest, command::HistoryRoute>;

struct PendingHistory {
  HistoryOwner owner;
  p2p::PeerId peer;
  std::string group_id;
  std::int64_t after_ts = 0;
  std::uint32_t reasks = 0;
  /// The group whose full history the request asks for (a page for the saver from the very
  /// beginning); a nerve that answers it to its end has the group marked fully synced.
  std::optional<std::string> full_sync_group;
  /// Within second `after_ts`, the row of the peer's previous page the page starts after.
  std::optional<std::string> after_row{};
};

/// A page for the saver asked from the very beginning asks for the group's full history.
std::optional<std::string> full_sync_group_of(const PendingHistory& entry);

/// Pages whose outcome nobody outside the history machinery waits for.
bool is_backfill_page(const PendingHistory& entry);

struct HistoryFailureVerdict {
  enum class Kind : std::uint8_t { NothingPending, ReAsked, GivenUp };
  Kind kind = Kind::NothingPending;
  /// ReAsked: the entry to send again (its `reasks` already counts this one); GivenUp: the
  /// entry taken out, whose owner is to be told.
  std::optional<PendingHistory> entry;
  /// ReAsked: the try this re-ask is (2, then 3).
  std::uint32_t attempt = 0;
};

class HistoryPendingTable {
 public:
  /// An entry already filed under the same id is dropped.
  void file(std::uint64_t id, PendingHistory entry) { entries_.insert_or_assign(id, std::move(entry)); }
  std::optional<PendingHistory> take(std::uint64_t id);
  /// `lost`: the request went down with its connection; `connected`: the swarm still holds a
  /// connection to the peer.
  HistoryFailureVerdict settle_failure(std::uint64_t id, bool lost, bool connected);
  /// Takes out every entry of a backfill run of the group.
  void forget_runs_of(const std::string& group_id);

  bool empty() const { return entries_.empty(); }
  const std::map<std::uint64_t, PendingHistory>& entries() const { return entries_; }

 private:
  std::map<std::uint64_t, PendingHistory> entries_;
};

}  // namespace corvetail::app::swarm_task
