#include "core/history/page_saver.hpp"

#include <spdlog/spdlog.h>

#include <set>

#include "core/crypto/group_key_text.hpp"
#include "core/history/page_moderation.hpp"
#include "core/history/page_people.hpp"
#include "core/history/requester_class.hpp"
#include "core/messaging/private_row_admission.hpp"
#include "core/messaging/group_key_events.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/messaging/pending_open.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/messages_forms.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

// Reasons that may pass: the chat or its key missing here, a blocked chat, another key version,
// a store failure. Every other reason is the row's own fault.
constexpr std::uint32_t kForeverMask = 0xDF7C;

struct Checked {
  std::vector<ChatMessage> admitted;
};

// A group's rows carry seals whose checks need nothing but their bytes; a private chat's are
// opened by rules of their own, in place.
SignatureVerdicts check_signatures_ahead(SqliteStore& store, const PageSaveReport& report, InsertOrigin relation,
                                         const PageCheckSpread& spread) {
  if (!spread.spawn) return {};
  if (auto private_chat = is_direct_chat(store, report.group_id); !private_chat || *private_chat) return {};
  std::optional<GroupKeyBytes> key;
  if (auto stored = get_group_key(store, report.group_id); stored && *stored) key = parse_group_key((*stored)->key_hex);
  return check_page_signatures(report.rows, report.group_id, relation, key, spread);
}

Checked check_rows(SqliteStore& store, PageSaveReport& report, InsertOrigin relation, const PageCheckSpread& spread) {
  Checked checked;
  const SignatureVerdicts verdicts = check_signatures_ahead(store, report, relation, spread);
  const SignatureVerdictsInUse use(verdicts);
  // A private chat's own rows are told by the own identity; a store that does not know it yet
  // refuses them, and they come again with a later page.
  const Bytes own_peer_id = store.own_peer_id().value_or(Bytes{});
  for (const auto& row : report.rows) {
    if (row.group_id != report.group_id) {
      ++report.other_group;
      continue;
    }
    auto admitted = admit_message_row(store, own_peer_id, row, relation);
    if (!admitted) {
      report.refused_ids.insert(row.id);
      ++(refusal_is_forever(static_cast<std::uint8_t>(admitted.error())) ? report.forever : report.transient);
      continue;
    }
    checked.admitted.push_back(std::move(*admitted));
  }
  return checked;
}

// A row this node deleted stays deleted: a member who missed the deletion still serves it in
// its pages, and storing it again would bring back what the user withdrew, media and all.
Result<void> store_rows(SqliteStore& store, const std::vector<ChatMessage>& rows, InsertOrigin relation,
                        PageSaveReport& report) {
  std::uint64_t saved = 0;
  std::uint64_t inserted = 0;
  bool closed = false;
  std::vector<const ChatMessage*> kept;
  {
    auto writer = store.lock_writer();
    auto done = in_transaction(*writer, TransactionKind::Immediate, [&](Connection& connection) -> Result<void> {
      kept.clear();
      for (const auto& row : rows) {
        auto absent = check_known_absent(connection, row.group_id, row.id);
        if (!absent) return tl::unexpected(absent.error());
        if (absent->deleted) continue;
        auto outcome = insert_message_locked(store, connection, row, relation);
        if (!outcome) return tl::unexpected(outcome.error());
        if (*outcome == InsertOutcome::GroupDeleted) continue;
        kept.push_back(&row);
        if (*outcome == InsertOutcome::ForeignId || *outcome == InsertOutcome::AlbumFromFuture) continue;
        ++saved;
        if (*outcome == InsertOutcome::Inserted) ++inserted;
        closed = closed || is_sealed_unopened(row);
      }
      return {};
    });
    if (!done) return done;
  }
  report.saved = saved;
  report.inserted = inserted;
  report.closed_saved = closed;
  // Once the writer is free again: each key takes it itself. Sealed rows carry theirs inside and
  // give them up when they are opened.
  for (const auto* row : kept) save_message_media_keys(store, *row);
  return {};
}

bool apply_page_key_events(SqliteStore& store, const PageSaveReport& report, const HistorySyncResponse& response,
                           const PageSaveKeys& keys) {
  bool gained = false;
  for (const auto& event : unpack_key_event_records(response.key_events)) {
    if (event.group_id != report.group_id) continue;
    const auto outcome = apply_key_event(store, event, keys.local_peer_id, keys.secret, keys.public_key);
    gained = gained || outcome == KeyEventOutcome::KeyGained;
  }
  return gained;
}

// A stored group still named by its placeholder takes the name its peers know it by. A peer
// never names a private chat, nor an id the store cannot tell from one.
bool repair_placeholder_name(SqliteStore& store, std::string_view group_id, const HistorySyncResponse& response) {
  if (response.name.empty() || group_id.empty() || names_private_chat_or_unknown(store, group_id)) return false;
  auto group = get_group(store, group_id);
  if (!group || !*group) return false;
  const auto& name = (*group)->name;
  if (name.size() <= 5 || !(name.starts_with("grupo_") || name.starts_with("group_"))) return false;
  (*group)->name = response.name;
  if (!response.description.empty()) (*group)->description = response.description;
  (void)upsert_group(store, **group);
  return true;
}

// A group this node holds, not a private chat (nobody leaves one by a leave); false when the store
// cannot tell.
bool holds_group(SqliteStore& store, std::string_view group_id) {
  if (names_private_chat_or_unknown(store, group_id)) return false;
  auto group = get_group(store, group_id);
  return group && *group;
}

// Whose signs the page brought: the writers of its rows and, from an own device, the provers its
// list of the group's people carries. Those alone are weighed against the leaves held.
std::vector<std::string> page_signers(const PageSaveReport& report, const HistorySyncResponse& response,
                                      InsertOrigin relation) {
  std::set<std::string> signers;
  for (const auto& row : report.rows) {
    if (row.group_id != report.group_id) continue;
    if (auto writer = p2p::PeerId::from_bytes(row.sender_peer_id)) signers.insert(writer->to_base58());
  }
  if (relation == InsertOrigin::OwnAccount && !response.people.empty()) {
    if (auto people = decode_page_people(response.people)) {
      for (const auto& prover : people->provers) signers.insert(prover.peer);
    }
  }
  return {signers.begin(), signers.end()};
}

}  // namespace

std::optional<GroupKeyBytes> stored_group_key(SqliteStore& store, std::string_view group_id) {
  auto key = get_group_key(store, group_id);
  if (!key || !*key) return std::nullopt;
  auto bytes = hex_decode((*key)->key_hex);
  if (!bytes || bytes->size() != kGroupKeySize) return std::nullopt;
  GroupKeyBytes out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::optional<std::string> next_page_row(const PageSaveReport& report, const HistorySyncResponse& response) {
  if (!response.keyed || report.rows.empty()) return std::nullopt;
  return report.rows.back().id;
}

bool refusal_is_forever(std::uint8_t code) { return code < 16 && ((kForeverMask >> code) & 1u) != 0; }

Result<PageSaveReport> save_history_page(SqliteStore& store, std::string_view asked_group,
                                         const HistorySyncResponse& response, const PageSource& source,
                                         const std::optional<PageSaveKeys>& keys, const PageCheckSpread& spread) {
  const InsertOrigin relation = source.relation;
  PageSaveReport report;
  report.rows = unpack_messages(response.messages);
  report.group_id = !asked_group.empty() ? std::string(asked_group)
                    : report.rows.empty() ? std::string()
                                          : report.rows.front().group_id;
  if (report.group_id.empty()) return report;
  report.renamed = repair_placeholder_name(store, report.group_id, response);

  const auto checked = check_rows(store, report, relation, spread);
  if (auto stored = store_rows(store, checked.admitted, relation, report); !stored) {
    return tl::unexpected(stored.error());
  }
  if (report.other_group > 0) {
    spdlog::warn("[SYNC] {} filas de OTRO grupo en la página para {}: no se guardan", report.other_group,
                 first_chars(report.group_id));
  }
  const bool gained = keys && !response.key_events.empty() && apply_page_key_events(store, report, response, *keys);
  if (gained || report.closed_saved) {
    if (auto key = stored_group_key(store, report.group_id)) {
      report.reopened = open_pending_group_messages(store, report.group_id, *key, media_key_saver(store));
      if (report.reopened > 0) spdlog::info("[SYNC-KEY] {}, mensajes re-abiertos tras el sync de llaves", report.reopened);
    }
  }
  // Who counts in the group is asked once a person for all the page carries.
  SignalMembers members(store, report.group_id, source.members);
  const bool from_member = relation == InsertOrigin::OwnAccount || members.counts(source.peer);
  const std::int64_t now = store_now_seconds();
  report.deletions = apply_page_deletions(store, report.group_id, response, now, {source.peer, from_member}, members);
  report.moderation = import_page_moderation(store, report.group_id, response, relation, members, now);
  // Only the account's own devices say who the group's people are (page_people.hpp); the signed
  // leaves are each their leaver's word, whoever passes them on.
  if (relation == InsertOrigin::OwnAccount) {
    report.people_changed = import_page_people(store, report.group_id, response.people, now).value_or(false);
  }
  if (holds_group(store, report.group_id)) {
    const Bytes own_account = store.own_peer_id().value_or(Bytes{});
    report.leaves =
        take_page_leaves(store, report.group_id, response.people, own_account, members, now, source.ties)
            .value_or(std::vector<DeleteGroupSignal>{});
    // After the leaves: a leave the page brought later than a sign stands against it.
    auto back = count_leavers_back(store, report.group_id, source.ties, page_signers(report, response, relation));
    if (back && !back->empty()) report.people_changed = true;
    // A member who came by a link learns the creator here, and so can check the deletion.
    (void)take_page_origin(store, report.group_id, response.people, own_account);
    report.group_deleted = take_page_group_deletion(store, report.group_id, response.people, own_account);
  }
  auto count = count_group_messages(store, report.group_id);
  if (!count) return tl::unexpected(count.error());
  report.local_count = *count;
  if (!report.rows.empty() && report.rows.back().group_id == report.group_id) {
    auto held = count_messages_in_second(store, report.group_id, report.rows.back().timestamp);
    if (!held) return tl::unexpected(held.error());
    report.last_second_count = *held;
  }
  return report;
}

}  // namespace corvetail::core
