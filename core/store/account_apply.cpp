/*
 * Merges groups and chat links from the account state into the local database. A group is inserted
 * or has its gaps filled, and its key is added if none is kept; a link has its flags combined with
 * the stored ones, and pending requests that came through it are dropped when it dies. Each public
 * function checks its input, takes the writer lock and does all reads and writes in one immediate
 * transaction. The outcome tells the caller what really changed, so applying the same record again
 * reports no new change.
 */
#include "core/store/account_apply.hpp"

#include "core/groups/group_creator.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/row_readers.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::core {
namespace {

const std::string kSelectGroup = "SELECT " + std::string(kGroupColumns) + " FROM groups WHERE id = ?1";
// insert_group binds its values in the order of kGroupColumns; a change to that list must be
// matched there.
const std::string kInsertGroup =
    "INSERT INTO groups (" + std::string(kGroupColumns) + ") VALUES (" + std::string(kGroupValues) + ")";
// Leaves member_count out, so a stored group keeps its own. The columns are written by hand: a new
// one has to be added here and, in the same position, to the arguments in update_group.
constexpr std::string_view kUpdateGroup =
    "UPDATE groups SET name = ?2, description = ?3, avatar_cid = ?4, creator_peer_id = ?5, created_at = ?6, "
    "topic_ids = ?7, tags = ?8, creator_name = ?9, created_at_ns = ?10, name_at_creation = ?11 WHERE id = ?1";
const std::string kSelectLink = "SELECT " + std::string(kChatLinkColumns) + " FROM chat_links WHERE token = ?1";
// MAX lets used and revoked go from 0 to 1 but not back: stored 1 with incoming 0 stays 1. The
// other columns take the incoming values.
const std::string kUpsertLink =
    "INSERT INTO chat_links (" + std::string(kChatLinkColumns) +
    ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(token) DO UPDATE SET n = excluded.n, kind = excluded.kind, "
    "created_at = excluded.created_at, expires_at = excluded.expires_at, "
    "used = MAX(chat_links.used, excluded.used), revoked = MAX(chat_links.revoked, excluded.revoked)";
const std::string kSelectLinkRequests = "SELECT " + std::string(kChatRequestColumns) +
                                        " FROM chat_requests WHERE status = ?1 AND via_token = ?2 "
                                        "ORDER BY received_at, chat_id";

// Names such as "group_…" or "grupo_…" stand for a name not known yet.
bool is_placeholder_group_name(std::string_view name) {
  // Both prefixes are six characters long and the underscore counts: "group_" alone is a
  // placeholder, "groups" is a real name.
  return name.size() >= 6 && (name.substr(0, 6) == "group_" || name.substr(0, 6) == "grupo_");
}

// Fills the stored group's empty fields from the record; true when anything changed.
bool complete_group(Group& stored, const Group& record, const std::vector<std::string>& topics) {
  bool changed = false;
  auto fill_text = [&](std::string& mine, const std::string& theirs) {
    if (mine.empty() && !theirs.empty()) {
      mine = theirs;
      changed = true;
    }
  };
  // A real name replaces an empty or placeholder one, never another real name: "group_ab" becomes
  // "Hiking", but a stored "Hiking" stays when the record says "Walks".
  if ((stored.name.empty() || is_placeholder_group_name(stored.name)) && !record.name.empty() &&
      !is_placeholder_group_name(record.name)) {
    stored.name = record.name;
    changed = true;
  }
  fill_text(stored.description, record.description);
  fill_text(stored.avatar_cid, record.avatar_cid);
  // A creator the record proves replaces one the row does not prove; otherwise only an empty
  // creator is filled, with what proves it when the record has that.
  if (take_proven_creator(stored, record)) {
    changed = true;
  } else if (stored.creator_peer_id.empty() && !record.creator_peer_id.empty()) {
    stored.creator_peer_id = record.creator_peer_id;
    // Overwritten together with the creator, even by empty values, so that the row does not pair
    // the new creator with details kept for another.
    stored.created_at_ns = record.created_at_ns;
    stored.name_at_creation = record.name_at_creation;
    changed = true;
  }
  fill_text(stored.creator_name, record.creator_name);
  // Any stored time below 1 counts as unknown.
  if (stored.created_at < 1 && record.created_at > 0) {
    stored.created_at = record.created_at;
    changed = true;
  }
  if (stored.tags.empty() && !record.tags.empty()) {
    stored.tags = record.tags;
    changed = true;
  }
  // apply_group never passes an empty list, so a group leaves here with at least one topic.
  if (stored.topic_ids.empty()) {
    stored.topic_ids = topics;
    changed = true;
  }
  return changed;
}

// Takes the topics apart from the group because group.topic_ids may be empty while the row needs
// the default topic. It relies on the caller's transaction: if the second statement fails, the
// insert is undone with it.
Result<bool> insert_group(Connection& connection, const Group& group, const std::vector<std::string>& topics) {
  auto topic_text = to_json_list(topics);
  if (!topic_text) return tl::unexpected(topic_text.error());
  auto tag_text = to_json_list(group.tags);
  if (!tag_text) return tl::unexpected(tag_text.error());
  auto inserted = execute_sql(connection, kInsertGroup, group.id, group.name, group.description, group.avatar_cid,
                              group.creator_peer_id, group.created_at, *topic_text, *tag_text, group.member_count,
                              group.creator_name, group.created_at_ns, group.name_at_creation);
  if (!inserted) return tl::unexpected(inserted.error());
  // A group joined through the account state leaves the shelf of saved invitations.
  auto shelved = execute_sql(connection, "DELETE FROM saved_invitations WHERE group_id = ?1", group.id);
  if (!shelved) return tl::unexpected(shelved.error());
  return true;
}

// Expects the stored row as completed by complete_group, not the incoming record, whose empty
// fields would wipe stored values.
Result<bool> update_group(Connection& connection, const Group& group) {
  auto topic_text = to_json_list(group.topic_ids);
  if (!topic_text) return tl::unexpected(topic_text.error());
  auto tag_text = to_json_list(group.tags);
  if (!tag_text) return tl::unexpected(tag_text.error());
  auto updated = execute_sql(connection, kUpdateGroup, group.id, group.name, group.description, group.avatar_cid,
                             group.creator_peer_id, group.created_at, *topic_text, *tag_text, group.creator_name,
                             group.created_at_ns, group.name_at_creation);
  if (!updated) return tl::unexpected(updated.error());
  return true;
}

// An empty optional means the group was refused and nothing was written; an outcome with no change
// in it means the group was accepted but already complete. Both refusals must come before the
// first write.
Result<std::optional<GroupApplyOutcome>> apply_group(Connection& connection, const Group& group,
                                                     std::string_view key_hex, std::uint32_t key_version) {
  // A private chat's id must not become a group. The result is an error or an optional, so the
  // test below asks whether a row was found, not what value it holds.
  auto is_chat = query_optional(connection, "SELECT 1 FROM direct_chats WHERE chat_id = ?1",
                                [](const Statement&) -> Result<bool> { return true; }, group.id);
  if (!is_chat) return tl::unexpected(is_chat.error());
  if (*is_chat) return std::optional<GroupApplyOutcome>{};
  // Another device of the account that has not heard of the deletion yet would bring the group
  // back here, where its rows and sends are refused: a deleted group is joined by no road.
  auto deleted = group_deletion_kept(connection, group.id);
  if (!deleted) return tl::unexpected(deleted.error());
  if (*deleted) return std::optional<GroupApplyOutcome>{};

  // A record without topics gets one derived from its id: "abc" gives "crvt3/group/abc".
  const std::vector<std::string> topics =
      group.topic_ids.empty() ? std::vector<std::string>{"crvt3/group/" + group.id} : group.topic_ids;
  auto stored = query_optional(connection, kSelectGroup, read_group_row, group.id);
  if (!stored) return tl::unexpected(stored.error());

  GroupApplyOutcome outcome;
  if (!*stored) {
    auto inserted = insert_group(connection, group, topics);
    if (!inserted) return tl::unexpected(inserted.error());
    outcome.group_inserted = true;
  } else if (complete_group(**stored, group, topics)) {
    auto updated = update_group(connection, **stored);
    if (!updated) return tl::unexpected(updated.error());
    outcome.group_updated = true;
  }

  // Runs for stored groups too, so one that lacked a key gains it. A key already kept stays as it
  // is, whatever key_version comes in.
  auto key = execute_sql(connection,
                         "INSERT INTO group_keys (group_id, key_hex, key_version, created_at) VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(group_id) DO NOTHING",
                         group.id, key_hex, key_version, store_now_seconds());
  if (!key) return tl::unexpected(key.error());
  // On a conflict no row is written and the count is 0.
  outcome.key_inserted = *key > 0;
  return std::optional<GroupApplyOutcome>{outcome};
}

bool is_dead_link(std::int64_t kind, bool used, bool revoked) {
  // Revoking kills a link of either sort; use kills it unless it is reusable.
  return revoked || (used && kind != kChatLinkReusable);
}

Result<ChatLinkApplyOutcome> apply_chat_link(Connection& connection, const ChatLinkRow& link) {
  auto stored = query_optional(connection, kSelectLink, read_chat_link_row, link.token);
  if (!stored) return tl::unexpected(stored.error());

  // Starts from the incoming link, so n, kind and the times follow it, while the two flags are
  // joined with the stored ones below. This must agree with the conflict clause of kUpsertLink, or
  // the comparison that follows would judge a row other than the one written.
  ChatLinkRow merged = link;
  if (*stored) {
    merged.used = link.used || (*stored)->used;
    merged.revoked = link.revoked || (*stored)->revoked;
  }

  ChatLinkApplyOutcome outcome;
  if (!*stored || merged != **stored) {
    auto written = execute_sql(connection, kUpsertLink, merged.token, merged.n, merged.kind, merged.created_at,
                               merged.expires_at, merged.used, merged.revoked);
    if (!written) return tl::unexpected(written.error());
    outcome.link_written = true;
  }

  const bool was_dead = *stored && is_dead_link((*stored)->kind, (*stored)->used, (*stored)->revoked);
  // Requests are dropped only at the step from live to dead. A single-use link stored unused and
  // arriving used passes on to the deletion; the same record applied again finds was_dead true and
  // stops here. A link not stored before that arrives already dead also goes on.
  if (!is_dead_link(merged.kind, merged.used, merged.revoked) || was_dead) return outcome;

  // The rows are read before they are deleted because the caller receives them in the outcome. The
  // DELETE below has to keep the same conditions, or the list would not match what was removed.
  auto dropped = query_list(connection, kSelectLinkRequests, read_chat_request_row, kChatRequestPending, link.token);
  if (!dropped) return tl::unexpected(dropped.error());
  if (!dropped->empty()) {
    auto removed = execute_sql(connection, "DELETE FROM chat_requests WHERE status = ?1 AND via_token = ?2",
                               kChatRequestPending, link.token);
    if (!removed) return tl::unexpected(removed.error());
  }
  outcome.dropped_requests = std::move(*dropped);
  return outcome;
}

}  // namespace

Result<GroupApplyOutcome> acct_apply_group(SqliteStore& store, const Group& group, std::string_view key_hex,
                                           std::uint32_t key_version) {
  if (group.id.empty() || key_hex.empty()) return fail("acct_apply_group necesita el id y la clave del grupo");
  // Declared before the transaction, so on an early return the transaction ends first and the lock
  // is released after it.
  auto writer = store.lock_writer();
  // Immediate takes SQLite's write lock at the start, so no other connection can change the rows
  // between the reads that decide and the writes that follow.
  auto tx = Transaction::begin(*writer, TransactionKind::Immediate);
  if (!tx) return tl::unexpected(tx.error());
  auto applied = apply_group(*writer, group, key_hex, key_version);
  if (!applied) return tl::unexpected(applied.error());
  // A deleted group ends here as well; the caller gets a default outcome, not an error.
  if (!*applied) return GroupApplyOutcome{};  // a private chat: the transaction rolls back unwritten
  if (auto done = tx->commit(); !done) return tl::unexpected(done.error());
  return **applied;
}

Result<ChatLinkApplyOutcome> acct_apply_chat_link(SqliteStore& store, const ChatLinkRow& link) {
  if (link.token.empty()) return fail("acct_apply_chat_link necesita el token del enlace");
  auto writer = store.lock_writer();
  // The link and the removal of its requests share one transaction, so a failed removal does not
  // leave a dead link stored with its requests still pending.
  return in_transaction(*writer, TransactionKind::Immediate,
                        [&](Connection& connection) { return apply_chat_link(connection, link); });
}

}  // namespace corvetail::core
