/*
 * Keeps a bounded, ageing list of accounts per group and works out who has shown to be a member. A
 * row's left_at and joined_at decide whether it counts as a member, and tied shields it from
 * ageing while it does. The recording and merging calls hold the writer in one immediate
 * transaction, where they age old rows, make room and insert, keeping a running row count. The
 * proof queries instead derive membership from messages, key proofs and the group's creator;
 * settle_group_member_ties writes a proven set its caller supplies into the tied column.
 */
#include "core/store/group_members.hpp"

#include <algorithm>

#include "core/store/group_key_proofs.hpp"
#include "core/store/groups.hpp"
#include "core/store/message_conditions.hpp"
#include "core/store/required_columns.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {
namespace {

// A member's row: it never left, or it was seen joining after it last left (a join heard in the
// same second as a leave may have been heard before it).
constexpr std::string_view kIsMember = "(left_at = 0 OR joined_at > left_at)";

// The row that makes room in a full group: one who left before a member, an untied one before
// a tied one, each seen longest ago first (ties in text order, so the choice is stable).
constexpr std::string_view kMakeRoom =
    "DELETE FROM group_members WHERE group_id = ?1 AND account = (SELECT account FROM group_members "
    "WHERE group_id = ?1 ORDER BY (left_at = 0 OR joined_at > left_at), tied, seen_at, account LIMIT 1)";

// Takes a connection, not the store, so that it can run on a reader or inside a write transaction,
// where it sees the rows just changed.
Result<std::vector<std::string>> accounts_of(Connection& connection, std::string_view group_id) {
  return query_list(
      connection,
      "SELECT account FROM group_members WHERE group_id = ?1 AND " + std::string(kIsMember) + " ORDER BY account",
      [](const Statement& row) { return row.column_text(0); }, group_id);
}

// Untied members seen too long ago go, and so do those who left too long ago.
Result<void> age_members(Connection& connection, std::string_view group_id, std::int64_t now) {
  // The two halves use the rule of kIsMember and its opposite, so all three must change together.
  // A tied member is not aged out, however long unseen; a tied row that has left is. Both limits
  // are strict, so a row exactly at its limit stays.
  auto aged = execute_sql(connection,
                          "DELETE FROM group_members WHERE group_id = ?1 AND (((left_at = 0 OR joined_at > left_at) "
                          "AND tied = 0 AND seen_at < ?2) OR (left_at > 0 AND joined_at <= left_at AND left_at < ?3))",
                          group_id, now - kUntiedMemberSeconds, now - kLeftMemberSeconds);
  if (!aged) return tl::unexpected(aged.error());
  return {};
}

// Room for one more row in a group that holds `held`; what it holds then.
Result<std::int64_t> make_room(Connection& connection, std::string_view group_id, std::int64_t held) {
  // Room is made before the newcomer comes in, so a newcomer never goes at once.
  for (; held >= kGroupMembersKept; --held) {
    // One row goes per pass until the count is one below the limit: with a limit of 3 and 5 rows
    // held, three go and 2 remain. The count is lowered without looking at the table, so `held`
    // must be the group's true row count, those who left included.
    if (auto made = execute_sql(connection, kMakeRoom, group_id); !made) return tl::unexpected(made.error());
  }
  return held;
}

}  // namespace

Result<RecordedMembers> record_group_members(SqliteStore& store, std::string_view group_id,
                                             const std::vector<MemberSighting>& sightings, std::int64_t seen_at) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<RecordedMembers> {
    // Ageing comes before the count, so rows that are due anyway do not force others out. A
    // sighted account whose row is removed here is inserted again below and counts as added.
    if (auto aged = age_members(connection, group_id, seen_at); !aged) return tl::unexpected(aged.error());
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_members WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    RecordedMembers recorded;
    for (const auto& sighting : sightings) {
      // The update runs first and doubles as the test for a known account. With max, a late report
      // cannot move seen_at back (500 stays 500 after a sighting at 400), and tied can rise to 1
      // but not fall. left_at is untouched, so a sighting alone does not bring back someone who
      // left.
      auto seen = execute_sql(connection,
                              "UPDATE group_members SET seen_at = max(seen_at, ?3), tied = max(tied, ?4) "
                              "WHERE group_id = ?1 AND account = ?2",
                              group_id, sighting.account, seen_at, sighting.tied);
      if (!seen) return tl::unexpected(seen.error());
      // SQLite counts a matched row as changed even when its values stay the same, so 0 means the
      // account has no row.
      if (*seen > 0) continue;
      auto room = make_room(connection, group_id, *held);
      if (!room) return tl::unexpected(room.error());
      *held = *room;
      // joined_at and left_at are not named, so the new row takes the table's defaults for them.
      auto added = execute_sql(connection,
                               "INSERT INTO group_members (group_id, account, seen_at, tied) VALUES (?1, ?2, ?3, ?4)",
                               group_id, sighting.account, seen_at, sighting.tied);
      if (!added) return tl::unexpected(added.error());
      ++*held;
      ++recorded.added;
    }
    // Read inside the transaction, so the list shows what is kept after the inserts and removals.
    // With a long batch in a full group it can lack an account that was counted as added.
    auto accounts = accounts_of(connection, group_id);
    if (!accounts) return tl::unexpected(accounts.error());
    recorded.accounts = std::move(*accounts);
    return recorded;
  });
}

Result<std::vector<std::string>> record_group_members_left(SqliteStore& store, std::string_view group_id,
                                                           const std::vector<std::string>& accounts,
                                                           std::int64_t left_at) {
  using Members = std::vector<std::string>;
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<Members> {
    // The time of leaving serves as the present moment for ageing.
    if (auto aged = age_members(connection, group_id, left_at); !aged) return tl::unexpected(aged.error());
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_members WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    for (const auto& account : accounts) {
      // Only left_at moves, and only forward. A member with joined_at 200 whose leave at 150 is
      // heard late gets left_at 150 and remains a member, since 200 > 150.
      auto known = execute_sql(connection,
                               "UPDATE group_members SET left_at = max(left_at, ?3) WHERE group_id = ?1 AND account = ?2",
                               group_id, account, left_at);
      if (!known) return tl::unexpected(known.error());
      if (*known > 0) continue;
      // Kept as left all the same, so that a lookup that finds it later does not count it.
      auto room = make_room(connection, group_id, *held);
      if (!room) return tl::unexpected(room.error());
      *held = *room + 1;
      // The one time fills both seen_at and left_at. An account listed twice is inserted the first
      // time and matched by the update the second.
      auto added = execute_sql(connection,
                               "INSERT INTO group_members (group_id, account, seen_at, tied, left_at) "
                               "VALUES (?1, ?2, ?3, 0, ?3)",
                               group_id, account, left_at);
      if (!added) return tl::unexpected(added.error());
    }
    // What is returned are the members that remain, not those who left.
    return accounts_of(connection, group_id);
  });
}

// Rows of those who left are included. The order goes by the later of sighting and leave: one seen
// at 100 who left at 200 comes after one seen at 300 and before one seen at 150.
Result<std::vector<MemberRecord>> group_member_records(SqliteStore& store, std::string_view group_id,
                                                       std::size_t limit) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT account, seen_at, joined_at, left_at FROM group_members WHERE group_id = ?1 "
      "ORDER BY max(seen_at, left_at) DESC, account LIMIT ?2",
      [](const Statement& row) -> Result<MemberRecord> {
        MemberRecord record;
        RequiredColumns columns(row);
        columns.text(0, record.account).integer(1, record.seen_at).integer(2, record.joined_at);
        columns.integer(3, record.left_at);
        // The limit is bound as a signed integer. SQLite reads a negative LIMIT as none, so a size
        // too large for the signed type lifts the bound.
        return columns.finish(record);
      },
      group_id, static_cast<std::int64_t>(limit));
}

Result<std::size_t> merge_group_member_records(SqliteStore& store, std::string_view group_id,
                                               const std::vector<MemberRecord>& rows, std::int64_t now) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    // Unlike the two recording calls, this counts before any ageing, so `held` includes rows that
    // the last step may remove.
    auto held = query_int(connection, "SELECT COUNT(*) FROM group_members WHERE group_id = ?1", group_id);
    if (!held) return tl::unexpected(held.error());
    std::size_t changed = 0;
    for (const auto& row : rows) {
      // Gives three answers: nothing when the account has no row, 0 when it has left, 1 when it is
      // a member.
      auto was = query_optional(
          connection,
          "SELECT " + std::string(kIsMember) + " FROM group_members WHERE group_id = ?1 AND account = ?2",
          [](const Statement& r) { return r.column_int(0); }, group_id, row.account);
      if (!was) return tl::unexpected(was.error());
      // Tests whether a row was found, not the membership value inside it.
      if (!*was) {
        auto room = make_room(connection, group_id, *held);
        if (!room) return tl::unexpected(room.error());
        *held = *room + 1;
        // A new row starts untied whatever its times, because a MemberRecord brings no tie with it
        // here.
        auto added = execute_sql(connection,
                                 "INSERT INTO group_members (group_id, account, seen_at, tied, joined_at, left_at) "
                                 "VALUES (?1, ?2, ?3, 0, ?4, ?5)",
                                 group_id, row.account, row.seen_at, row.joined_at, row.left_at);
        if (!added) return tl::unexpected(added.error());
        // The rule of kIsMember in C++, applied to the values just stored; the two must agree. A
        // row that arrives as already left is kept but not counted as a change.
        if (row.left_at == 0 || row.joined_at > row.left_at) ++changed;
        continue;
      }
      // Each time keeps its larger value, so merging the same rows again, or in another order,
      // ends in the same times. Stored joined 0, left 100 merged with joined 120, left 90 gives
      // joined 120, left 100: a member again.
      auto merged = execute_sql(connection,
                                "UPDATE group_members SET seen_at = max(seen_at, ?3), joined_at = max(joined_at, ?4), "
                                "left_at = max(left_at, ?5) WHERE group_id = ?1 AND account = ?2",
                                group_id, row.account, row.seen_at, row.joined_at, row.left_at);
      if (!merged) return tl::unexpected(merged.error());
      // Either side may supply the deciding time, so membership is read back from the merged row
      // instead of being judged from the incoming one.
      auto now_member = query_int(
          connection,
          "SELECT " + std::string(kIsMember) + " FROM group_members WHERE group_id = ?1 AND account = ?2",
          group_id, row.account);
      if (!now_member) return tl::unexpected(now_member.error());
      // Counts a switch between member and left in either direction. Newer times that leave the
      // answer as it was do not count.
      if ((*now_member != 0) != (**was != 0)) ++changed;
    }
    // Ageing runs last so that stale rows just merged go too. Members removed here or by make_room
    // are not part of `changed`.
    if (auto aged = age_members(connection, group_id, now); !aged) return tl::unexpected(aged.error());
    return changed;
  });
}

// Deletes rows outright, unlike a leave, which keeps the row with its time. Nothing then remembers
// the account, and a later sighting adds it as new.
Result<std::size_t> forget_group_members(SqliteStore& store, std::string_view group_id,
                                         const std::vector<std::string>& ids) {
  // An empty list returns before the writer is locked.
  if (ids.empty()) return std::size_t{0};
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<std::size_t> {
    std::size_t forgotten = 0;
    for (const auto& id : ids) {
      auto done = execute_sql(connection, "DELETE FROM group_members WHERE group_id = ?1 AND account = ?2", group_id, id);
      if (!done) return tl::unexpected(done.error());
      // An id without a row, or listed a second time, adds 0.
      forgotten += static_cast<std::size_t>(*done);
    }
    return forgotten;
  });
}

Result<std::vector<std::string>> group_members(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return accounts_of(*reader, group_id);
}

// The tied part of what group_members returns: a member seen but not tied is left out.
Result<std::vector<std::string>> counted_group_members(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT account FROM group_members WHERE group_id = ?1 AND tied = 1 AND " + std::string(kIsMember) +
          " ORDER BY account",
      [](const Statement& row) { return row.column_text(0); }, group_id);
}

namespace {

// Expects account and tied, in that order, from the SELECT of each caller.
Result<GroupMemberRow> read_member_row(const Statement& row) {
  GroupMemberRow out;
  return RequiredColumns(row).text(0, out.account).flag(1, out.tied).finish(out);
}

// authors_sql starts at FROM, so a caller puts its own SELECT in front and may add further AND
// conditions behind, with parameters from ?2 on. The key count travels along so that callers can
// decide on the creator without a second query.
struct ProvingRows {
  std::int64_t keys = 0;
  std::string authors_sql;  // ?1 the group; the rows that prove their author a member
};

// Without any key a group travels in the clear and whoever signs a row in it writes there as a
// member does; once keyed, only a row opened with the key shows its writer holds it (a row this
// node opened carries some of the fields its seal hid; one still sealed, none).
Result<ProvingRows> proving_rows(Connection& reader, std::string_view group_id) {
  auto keys = query_int(reader, "SELECT COUNT(*) FROM group_keys WHERE group_id = ?1", group_id);
  if (!keys) return tl::unexpected(keys.error());
  auto events = query_int(reader, "SELECT COUNT(*) FROM key_events WHERE group_id = ?1", group_id);
  if (!events) return tl::unexpected(events.error());
  // A stored key event is enough, even without a key: with 0 keys and 1 event the group is keyed,
  // and rows with an empty enc_body no longer prove anything.
  const bool keyed = *keys > 0 || *events > 0;
  // Built on the first call and shared by later ones.
  static const std::string kOpenedRow = opened_row_condition("");
  // The OR stands in parentheses because callers append AND conditions, which would otherwise bind
  // to its second half alone.
  return ProvingRows{*keys, std::string("FROM messages WHERE group_id = ?1 AND length(seal) > 0 AND "
                                        "length(sender_peer_id) > 0 AND ") +
                                (keyed ? "length(enc_body) > 0 AND " + kOpenedRow
                                       : "(length(enc_body) = 0 OR " + kOpenedRow + ")")};
}

}  // namespace

// Joins three sources into one set of peer id bytes: the authors of proving rows, the peers with a
// key proof, and the proven creator when a key is stored. One person found through several sources
// appears once.
Result<std::set<Bytes>> group_key_holders(SqliteStore& store, std::string_view group_id) {
  std::int64_t keys = 0;
  std::set<Bytes> holders;
  {
    auto reader = store.acquire_read_connection();
    auto rows = proving_rows(*reader, group_id);
    if (!rows) return tl::unexpected(rows.error());
    keys = rows->keys;
    auto authors = query_list(*reader, "SELECT DISTINCT sender_peer_id " + rows->authors_sql,
                              [](const Statement& row) { return row.column_blob(0); }, group_id);
    if (!authors) return tl::unexpected(authors.error());
    holders.insert(std::make_move_iterator(authors->begin()), std::make_move_iterator(authors->end()));
    // A reader shows the key by its proof alone.
    auto provers = group_key_provers_on(*reader, group_id);
    if (!provers) return tl::unexpected(provers.error());
    for (const auto& prover : *provers) {
      // Proofs name their peer as text, so it is turned into the bytes the other sources use. Text
      // that does not parse is skipped without an error.
      if (auto peer = p2p::PeerId::from_str(prover)) holders.insert(peer->to_bytes());
    }
  }
  // The reader goes back first: the creator's read takes a connection of its own.
  if (keys > 0) {
    // Asked for only when group_keys has a row; a group known by key events alone gets no creator
    // here. An absent or empty creator adds nothing.
    auto creator = get_proven_group_creator(store, group_id);
    if (!creator) return tl::unexpected(creator.error());
    if (*creator && !(*creator)->empty()) holders.insert(std::move(**creator));
  }
  return holders;
}

// Asks about one person without building the whole set, trying authorship first and then the
// creator. Key proofs are not consulted, so a reader whom group_key_holders lists by proof alone
// gets false.
Result<bool> proves_group_member(SqliteStore& store, std::string_view group_id, ByteView person) {
  std::int64_t keys = 0;
  {
    auto reader = store.acquire_read_connection();
    auto rows = proving_rows(*reader, group_id);
    if (!rows) return tl::unexpected(rows.error());
    keys = rows->keys;
    // One matching row settles it, hence LIMIT 1; the early return also spares the creator's
    // lookup.
    auto found = query_optional(*reader, "SELECT 1 " + rows->authors_sql + " AND sender_peer_id = ?2 LIMIT 1",
                                [](const Statement& row) { return row.column_int(0); }, group_id, person);
    if (!found) return tl::unexpected(found.error());
    if (*found) return true;
  }
  if (keys == 0) return false;
  auto creator = get_proven_group_creator(store, group_id);
  if (!creator) return tl::unexpected(creator.error());
  return *creator && !(*creator)->empty() && std::ranges::equal(**creator, person);
}

// Makes tied match `proven` in both directions, where a sighting can only raise it. A row set back
// to 0 becomes subject to ageing again, and an empty set unties the whole group. Rows of those who
// left are settled too, but a proven account without a row is not added.
Result<void> settle_group_member_ties(SqliteStore& store, std::string_view group_id,
                                      const std::set<std::string>& proven) {
  auto writer = store.lock_writer();
  return in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
    auto rows = query_list(
        connection, "SELECT account, tied FROM group_members WHERE group_id = ?1",
        read_member_row, group_id);
    if (!rows) return tl::unexpected(rows.error());
    for (const auto& row : *rows) {
      const bool tied = proven.contains(row.account);
      // Rows that already agree are not written.
      if (tied == row.tied) continue;
      auto set = execute_sql(connection, "UPDATE group_members SET tied = ?3 WHERE group_id = ?1 AND account = ?2",
                             group_id, row.account, tied);
      if (!set) return tl::unexpected(set.error());
    }
    return {};
  });
}

Result<std::vector<GroupMemberRow>> group_member_rows(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT account, tied FROM group_members WHERE group_id = ?1 AND " + std::string(kIsMember) + " ORDER BY account",
      read_member_row, group_id);
}

// Treats the peers as ids of one person and folds them together by taking the latest times.
// `recorded` means that some row exists, even one marked as left.
Result<PersonTraces> person_traces(SqliteStore& store, std::string_view group_id,
                                   const std::vector<std::string>& peers) {
  auto reader = store.acquire_read_connection();
  PersonTraces traces;
  for (const auto& peer : peers) {
    auto row = query_optional(
        *reader, "SELECT joined_at FROM group_members WHERE group_id = ?1 AND account = ?2",
        [](const Statement& r) { return r.column_int(0); }, group_id, peer);
    if (!row) return tl::unexpected(row.error());
    if (*row) {
      traces.recorded = true;
      traces.joined_at = std::max(traces.joined_at, **row);
    }
    // Looked up whether or not a member row was found, so a proof can show while `recorded` is
    // false.
    auto proved = query_optional(
        *reader, "SELECT proved_at FROM group_key_proofs WHERE group_id = ?1 AND peer = ?2",
        [](const Statement& r) { return r.column_int(0); }, group_id, peer);
    if (!proved) return tl::unexpected(proved.error());
    if (*proved) traces.proved_at = std::max(traces.proved_at, **proved);
  }
  return traces;
}

Result<std::optional<std::int64_t>> last_written_since(SqliteStore& store, std::string_view group_id,
                                                       const std::vector<std::string>& peers, std::int64_t since) {
  auto reader = store.acquire_read_connection();
  // The condition depends on the group alone, so it is worked out once for the whole list of
  // peers.
  auto rows = proving_rows(*reader, group_id);
  if (!rows) return tl::unexpected(rows.error());
  std::optional<std::int64_t> last;
  for (const auto& peer : peers) {
    auto id = p2p::PeerId::from_str(peer);
    // An id that does not parse is passed over; if no peer yields a row, the result is empty and
    // not an error.
    if (!id) continue;
    // The writer's rows by time, the latest first: a rejoined writer's are among the first read.
    auto wrote = query_optional(*reader,
                                "SELECT timestamp " + rows->authors_sql +
                                    " AND timestamp > ?3 AND sender_peer_id = ?2 ORDER BY timestamp DESC LIMIT 1",
                                [](const Statement& r) { return r.column_int(0); }, group_id, id->to_bytes(), since);
    if (!wrote) return tl::unexpected(wrote.error());
    // The first hit is compared with itself and becomes the start: hits at 120 and 150 give 150. A
    // row exactly at `since` is not a hit.
    if (*wrote) last = std::max(last.value_or(**wrote), **wrote);
  }
  return last;
}

// The complement of group_members over the same rows. NOT covers the whole rule because kIsMember
// carries its own parentheses.
Result<std::vector<LeftMember>> group_members_left(SqliteStore& store, std::string_view group_id) {
  auto reader = store.acquire_read_connection();
  return query_list(
      *reader,
      "SELECT account, left_at FROM group_members WHERE group_id = ?1 AND NOT " + std::string(kIsMember) +
          " ORDER BY account",
      [](const Statement& row) -> Result<LeftMember> {
        LeftMember left;
        return RequiredColumns(row).text(0, left.account).integer(1, left.left_at).finish(left);
      },
      group_id);
}

// Empty both for an account without a row and for one that is a member now, so an empty answer
// does not prove membership.
Result<std::optional<LeftMember>> group_member_left(SqliteStore& store, std::string_view group_id,
                                                   std::string_view account) {
  auto reader = store.acquire_read_connection();
  return query_optional(
      *reader,
      "SELECT account, left_at FROM group_members WHERE group_id = ?1 AND account = ?2 AND NOT " +
          std::string(kIsMember),
      [](const Statement& row) -> Result<LeftMember> {
        LeftMember left;
        return RequiredColumns(row).text(0, left.account).integer(1, left.left_at).finish(left);
      },
      group_id, account);
}

Result<bool> record_group_member_back(SqliteStore& store, std::string_view group_id, std::string_view account,
                                      std::int64_t back_at) {
  auto writer = store.lock_writer();
  // The rejoin must be later than the leave to count: left at 100 and back at 90 stores 101, while
  // back at 150 stores 150. seen_at stays as it was, so an untied account long unseen can still be
  // aged out afterwards.
  auto back = execute_sql(*writer,
                          "UPDATE group_members SET joined_at = max(?3, left_at + 1) WHERE group_id = ?1 AND "
                          "account = ?2 AND NOT " + std::string(kIsMember),
                          group_id, account, back_at);
  if (!back) return tl::unexpected(back.error());
  // False when the account has no row or is already a member, since neither is matched by the
  // update.
  return *back > 0;
}

}  // namespace corvetail::core
