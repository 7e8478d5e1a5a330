#include "core/store/message_deletions.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <tuple>

#include "core/store/known_absent.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/core/log_budget.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {
namespace {

// Any peer can make withdrawals give way, one with each it hands over past a bound.
p2p::LogBudget giving_way_log{"[DELETE]", "withdrawals giving way"};

constexpr std::string_view kSignalColumns =
    "SELECT d.message_id, d.group_id, d.media_cid, d.sender, d.timestamp, d.signature";
constexpr std::string_view kFrom = " FROM message_deletions d ";
// A group's withdrawals dated after ?2 (all of them when ?2 < 1), oldest first.
constexpr std::string_view kSinceOldestFirst =
    "WHERE d.group_id = ?1 AND (?2 < 1 OR d.timestamp > ?2) ORDER BY d.timestamp, d.message_id";

Result<DeleteMediaSignal> read_signal(const Statement& row) {
  DeleteMediaSignal signal;
  auto message_id = row.column_text(0);
  auto group_id = row.column_text(1);
  auto media_cid = row.column_text(2);
  auto sender = row.column_blob(3);
  auto timestamp = row.column_int(4);
  auto signature = row.column_blob(5);
  if (!message_id) return tl::unexpected(message_id.error());
  if (!group_id) return tl::unexpected(group_id.error());
  if (!media_cid) return tl::unexpected(media_cid.error());
  if (!sender) return tl::unexpected(sender.error());
  if (!timestamp) return tl::unexpected(timestamp.error());
  if (!signature) return tl::unexpected(signature.error());
  signal.message_id = std::move(*message_id);
  signal.group_id = std::move(*group_id);
  signal.media_cid = std::move(*media_cid);
  signal.sender_peer_id = std::move(*sender);
  signal.timestamp = *timestamp;
  signal.signature = std::move(*signature);
  return signal;
}

template <class... Args>
Result<std::vector<DeleteMediaSignal>> listing(SqliteStore& store, std::string_view where, const Args&... args) {
  auto reader = store.acquire_read_connection();
  return query_list(*reader, std::string(kSignalColumns) + std::string(kFrom) + std::string(where), read_signal,
                    args...);
}

// Whether the withdrawal `d` is matched (see the header), as a condition on its row.
const std::string& matched_condition() {
  static const std::string condition =
      "(EXISTS (SELECT 1 FROM messages m WHERE m.group_id = d.group_id AND m.id = d.message_id AND "
      "m.sender_peer_id = d.sender AND (length(m.enc_body) = 0 OR " +
      opened_row_condition("m") +
      ")) OR EXISTS (SELECT 1 FROM hist_known_absent k WHERE k.group_id = d.group_id AND k.id = d.message_id AND "
      "k.reason = " +
      std::to_string(kAbsentDeletedHere) + "))";
  return condition;
}

// What a group's withdrawal is to the bounds: its size, and whether it still waits for its row.
struct Held {
  std::string message_id;
  Bytes sender;
  std::int64_t timestamp = 0;
  std::int64_t bytes = 0;
  bool matched = false;
  Bytes source;
  Bytes relay;
};

const std::string& held_of_group() {
  static const std::string sql =
      "SELECT d.message_id, d.sender, d.timestamp, length(d.message_id) + length(d.media_cid) + length(d.sender) + "
      "length(d.signature), " +
      matched_condition() + ", d.source, d.relay FROM message_deletions d WHERE d.group_id = ?1";
  return sql;
}

Result<Held> read_held(const Statement& row) {
  auto id = row.column_text(0);
  auto sender = row.column_blob(1);
  auto timestamp = row.column_int(2);
  auto bytes = row.column_int(3);
  auto matched = row.column_int(4);
  auto source = row.column_blob(5);
  auto relay = row.column_blob(6);
  if (!id || !sender || !timestamp || !bytes || !matched || !source || !relay) return fail("unreadable withdrawal");
  return Held{std::move(*id), std::move(*sender), *timestamp, *bytes, *matched != 0, std::move(*source),
              std::move(*relay)};
}

bool newest_first(const Held* a, const Held* b) {
  return std::tie(b->timestamp, b->message_id) < std::tie(a->timestamp, a->message_id);
}

// Whose part of the unknown signers' share a waiting withdrawal takes: the source's that passed
// it on, or, for one its own signer handed over (live, on the group's topic), the part of the
// peer that relayed it here (`handed_over`): each made-up key is its own signer and its own
// source, and would otherwise bring a part of its own with it. Those of earlier versions name no
// relay, and share one part.
struct SharePart {
  bool handed_over = false;
  Bytes peer;
  auto operator<=>(const SharePart&) const = default;
};

SharePart part_of(const Held& row) {
  if (row.source == row.sender) return {true, row.relay};
  return {false, row.source};
}

// The unknown signers' waiting withdrawals in the order they give way: each time, the part
// holding the most of those left gives up its next one (ties: the newest-dated of the parts' next
// ones, then the part's bytes), so that taking the first n of them leaves every source as even a
// part of the share as it can have. A source gives up its newest-dated first. A relay's part gives
// up its oldest-dated first: what signers hand over live is dated about when it was made, and a
// flood dated in the past would otherwise stay before every genuine one to come through that
// relay; to keep a genuine one out, a flood through the same relay must be dated after it, and so
// keep coming.
std::vector<const Held*> strangers_in_order(std::vector<const Held*> strangers) {
  std::map<SharePart, std::vector<const Held*>> by_part;
  for (const Held* row : strangers) by_part[part_of(*row)].push_back(row);
  struct Next {
    std::size_t left;
    const Held* row;
    const SharePart* part;
    bool operator<(const Next& other) const {
      if (left != other.left) return left < other.left;
      if (newest_first(other.row, row)) return true;
      if (newest_first(row, other.row)) return false;
      return *part > *other.part;
    }
  };
  std::priority_queue<Next> next;
  for (auto& [part, rows] : by_part) {
    // Each part's list is taken from its back.
    const bool own_signers = part.handed_over;
    std::sort(rows.begin(), rows.end(), [own_signers](const Held* a, const Held* b) {
      return own_signers ? newest_first(a, b) : newest_first(b, a);
    });
    next.push({rows.size(), rows.back(), &part});
  }
  std::vector<const Held*> order;
  order.reserve(strangers.size());
  while (!next.empty()) {
    const Next top = next.top();
    next.pop();
    auto& rows = by_part.at(*top.part);
    order.push_back(rows.back());
    rows.pop_back();
    if (!rows.empty()) next.push({rows.size(), rows.back(), top.part});
  }
  return order;
}

// The withdrawals that give way, in the order of the header: first the waiting ones past their
// signer's bound (a known member's own, or the one the unknown signers share), then as many as
// the group's bounds need.
std::vector<const Held*> giving_way(const std::vector<Held>& rows, const KnownSigner& known_signer) {
  std::map<Bytes, bool> known;
  for (const auto& row : rows) {
    if (!row.matched && !known.contains(row.sender)) known[row.sender] = known_signer && known_signer(row.sender);
  }
  std::vector<const Held*> strangers;
  std::vector<const Held*> members;
  std::vector<const Held*> matched;
  for (const auto& row : rows) {
    if (row.matched) {
      matched.push_back(&row);
    } else {
      (known.at(row.sender) ? members : strangers).push_back(&row);
    }
  }
  std::vector<const Held*> order = strangers_in_order(std::move(strangers));
  const std::size_t stranger_count = order.size();
  std::sort(members.begin(), members.end(), newest_first);
  std::sort(matched.begin(), matched.end(), [](const Held* a, const Held* b) { return newest_first(b, a); });
  order.insert(order.end(), members.begin(), members.end());
  order.insert(order.end(), matched.begin(), matched.end());

  std::vector<const Held*> gone;
  std::vector<bool> taken(order.size(), false);
  std::int64_t count = static_cast<std::int64_t>(rows.size());
  std::int64_t bytes = 0;
  for (const auto& row : rows) bytes += row.bytes;
  const auto take = [&](std::size_t i) {
    --count;
    bytes -= order[i]->bytes;
    taken[i] = true;
    gone.push_back(order[i]);
  };
  const auto over_share = static_cast<std::int64_t>(stranger_count) - kStrangersWaitingDeletions;
  for (std::int64_t i = 0; i < over_share; ++i) take(static_cast<std::size_t>(i));
  std::map<Bytes, std::int64_t> waiting;
  for (const Held* row : members) ++waiting[row->sender];
  for (std::size_t i = stranger_count; i < stranger_count + members.size(); ++i) {
    auto& held = waiting[order[i]->sender];
    if (held <= kWaitingDeletionsPerSigner) continue;
    --held;
    take(i);
  }
  for (std::size_t i = 0; i < order.size() && (count > kMessageDeletionsCap || bytes > kMessageDeletionsBytes); ++i) {
    if (!taken[i]) take(i);
  }
  return gone;
}

// A row deleted here keeps the withdrawal that took it, and no other signer's.
const std::string kInsertUnlessTaken =
    "INSERT OR IGNORE INTO message_deletions (group_id, message_id, sender, media_cid, timestamp, signature, source, "
    "relay) SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 FROM hist_known_absent k WHERE "
    "k.group_id = ?1 AND k.id = ?2 AND k.reason = " +
    std::to_string(kAbsentDeletedHere) +
    " AND EXISTS (SELECT 1 FROM message_deletions o WHERE o.group_id = ?1 AND o.message_id = ?2 AND o.sender != ?3))";

// What a group's bounds made give way, all of it and of the waiting ones.
struct GaveWay {
  std::string group_id;
  std::size_t all = 0;
  std::size_t waiting = 0;
};

Result<GaveWay> bound_group(Connection& connection, std::string_view group_id, const KnownSigner& known) {
  auto rows = query_list(connection, held_of_group(), read_held, group_id);
  if (!rows) return tl::unexpected(rows.error());
  const auto gone = giving_way(*rows, known);
  for (const Held* row : gone) {
    auto deleted = execute_sql(connection,
                               "DELETE FROM message_deletions WHERE group_id = ?1 AND message_id = ?2 AND sender = ?3",
                               group_id, row->message_id, row->sender);
    if (!deleted) return tl::unexpected(deleted.error());
  }
  const auto waiting = std::ranges::count_if(gone, [](const Held* row) { return !row->matched; });
  return GaveWay{std::string(group_id), gone.size(), static_cast<std::size_t>(waiting)};
}

}  // namespace

Result<std::size_t> record_message_deletions(SqliteStore& store, std::span<const DeleteMediaSignal> signals,
                                             const KnownSigner& known, ByteView source, ByteView relay) {
  const Bytes source_bytes(source.begin(), source.end());
  const Bytes relay_bytes(relay.begin(), relay.end());
  if (signals.empty()) return std::size_t{0};
  auto writer = store.lock_writer();
  std::vector<GaveWay> gave_way;
  auto recorded = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    gave_way.clear();
    std::size_t added = 0;
    std::set<std::string> groups;
    for (const auto& signal : signals) {
      auto inserted = execute_sql(connection, kInsertUnlessTaken, signal.group_id, signal.message_id,
                                  signal.sender_peer_id, signal.media_cid, signal.timestamp, signal.signature,
                                  source_bytes, relay_bytes);
      if (!inserted) return tl::unexpected(inserted.error());
      added += static_cast<std::size_t>(*inserted);
      groups.insert(signal.group_id);
    }
    // Pages carry what was kept before again and again: only something new can pass a bound.
    if (added == 0) return added;
    for (const auto& group_id : groups) {
      auto bounded = bound_group(connection, group_id, known);
      if (!bounded) return tl::unexpected(bounded.error());
      if (bounded->all > 0) gave_way.push_back(std::move(*bounded));
    }
    return added;
  });
  // Told once the transaction holds.
  if (!recorded) return recorded;
  for (const auto& group : gave_way) {
    if (!giving_way_log.allow()) break;
    spdlog::warn("[DELETE] {} retirada(s) de mensajes de {} se olvidan para dejar sitio ({} esperaban su fila): su "
                 "firmante o el grupo tienen ya las que caben",
                 group.all, first_chars(group.group_id), group.waiting);
  }
  return recorded;
}

std::int64_t withdrawals_listed_after(std::int64_t after, bool starts) {
  if (!starts || after < 1) return after;
  return after > kWithdrawalsLookBack ? after - kWithdrawalsLookBack : 0;
}

Result<std::vector<DeleteMediaSignal>> list_message_deletions(SqliteStore& store, std::string_view group_id,
                                                              std::int64_t since) {
  return listing(store, kSinceOldestFirst, group_id, since);
}

Result<std::vector<DeleteMediaSignal>> list_deletions_passed_on(SqliteStore& store, std::string_view group_id,
                                                                std::int64_t since, const KnownSigner& known) {
  std::vector<std::pair<DeleteMediaSignal, bool>> listed;
  {
    auto reader = store.acquire_read_connection();
    auto rows = query_list(
        *reader,
        std::string(kSignalColumns) + ", " + matched_condition() + std::string(kFrom) + std::string(kSinceOldestFirst),
        [](const Statement& row) -> Result<std::pair<DeleteMediaSignal, bool>> {
          auto signal = read_signal(row);
          auto matched = row.column_int(6);
          if (!signal) return tl::unexpected(signal.error());
          if (!matched) return tl::unexpected(matched.error());
          return std::make_pair(std::move(*signal), *matched != 0);
        },
        group_id, since);
    if (!rows) return tl::unexpected(rows.error());
    listed = std::move(*rows);
  }
  // The reader goes back first: the signers are asked with reads of their own.
  std::map<Bytes, bool> counted;
  std::vector<DeleteMediaSignal> passed;
  for (auto& [signal, matched] : listed) {
    if (!matched) {
      auto [found, fresh] = counted.try_emplace(signal.sender_peer_id, false);
      if (fresh) found->second = known && known(signal.sender_peer_id);
      if (!found->second) continue;
    }
    passed.push_back(std::move(signal));
  }
  return passed;
}

Result<std::vector<DeleteMediaSignal>> list_deletions_of_held_rows(SqliteStore& store, std::string_view group_id) {
  return listing(store,
                 "JOIN messages m ON m.group_id = d.group_id AND m.id = d.message_id WHERE d.group_id = ?1",
                 group_id);
}

Result<std::vector<DeleteMediaSignal>> list_deletions_of(SqliteStore& store, std::string_view group_id,
                                                         std::string_view message_id) {
  return listing(store, "WHERE d.group_id = ?1 AND d.message_id = ?2", group_id, message_id);
}

Result<void> forget_message_deletion(SqliteStore& store, const DeleteMediaSignal& signal) {
  auto writer = store.lock_writer();
  auto done = execute_sql(*writer, "DELETE FROM message_deletions WHERE group_id = ?1 AND message_id = ?2 AND sender = ?3",
                          signal.group_id, signal.message_id, signal.sender_peer_id);
  if (!done) return tl::unexpected(done.error());
  return {};
}

}  // namespace corvetail::core
