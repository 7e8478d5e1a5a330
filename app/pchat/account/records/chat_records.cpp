/*
 * Moves private chats between the local store and the account's chat records. Outward,
 * project_chat builds a record from the chat's row and key, merges it into what the replica holds
 * and writes when something differs. Inward, prepare_chat_from_record vets a record,
 * update_chat_from_record brings an existing row in line with it, and create_chat_from_record adds
 * a chat the store lacks. The inward functions report what changed through the notes, and an
 * update queues the chat's key when the row has something the record misses.
 */
#include "app/pchat/account/records/chat_records.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/foreign_marks.hpp"
#include "app/pchat/service/chat_lifecycle.hpp"
#include "app/program/log_text.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/identity/display_name.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kUnnamedChat = "Chat privado";

std::string chat_key_name(std::string_view chat_id) { return core::acct_family_key(core::acct_prefix::chat, chat_id); }

// A blocked row is published as active when the other side already answered (its pseudonym
// is known) or the chat was theirs to begin with.
std::uint32_t published_state(const core::DirectChatRow& row) {
  // Records use 1 and 2, not the row's state constants. A blocked chat created here with no
  // pseudonym yet gives 1; once the pseudonym is known it gives 2.
  if (row.state == core::kDirectChatActive) return 2;
  if (row.state == core::kDirectChatBlocked) return (!row.peer_pseudo.empty() || !row.created_by_me) ? 2 : 1;
  return 1;
}

// Returns a reference to one of its arguments, so both must outlive the result; merge_chat_record
// copies it at once.
template <class T>
const T& current_unless_empty(const T& current, const T& fresh) {
  return current.empty() ? fresh : current;
}

}  // namespace

std::string clean_chat_name(std::string_view name) {
  std::string clean = core::clean_display_name(name);
  return clean.empty() ? std::string(kUnnamedChat) : clean;
}

core::ChatV1 chat_record_from_row(const core::DirectChatRow& row, ByteView chat_key, std::uint32_t key_version) {
  // Out-of-range values are folded here: key version 0 becomes 1, a negative creation time becomes
  // 0, and any origin but a link becomes 1. The key's length is not checked here; project_chat
  // does that before calling.
  return core::normalize_chat(core::ChatV1{.chat_key = Bytes(chat_key.begin(), chat_key.end()),
                                           .key_version = key_version == 0 ? 1 : key_version,
                                           .peer = row.peer,
                                           .peer_pseudo = row.peer_pseudo,
                                           .name = clean_chat_name(row.name),
                                           .state = published_state(row),
                                           .created_at = std::max<std::int64_t>(row.created_at, 0),
                                           .via = row.via == core::kChatViaLink ? 2u : 1u,
                                           .verified = row.verified,
                                           .created_by_me = row.created_by_me,
                                           .via_group_id = row.via_group_id,
                                           .via_group_name = row.via_group_name});
}

std::optional<core::ChatV1> merge_chat_record(const core::ChatV1& current, const core::ChatV1& fresh) {
  // With another key or peer under the same id, project_chat gets nothing to write and the
  // account's record stays as it is.
  if (current.chat_key != fresh.chat_key || current.peer != fresh.peer) return std::nullopt;
  core::ChatV1 merged = current;
  merged.peer_pseudo = current_unless_empty(current.peer_pseudo, fresh.peer_pseudo);
  merged.via_group_id = current_unless_empty(current.via_group_id, fresh.via_group_id);
  merged.via_group_name = current_unless_empty(current.via_group_name, fresh.via_group_name);
  // Cleaned names are compared, so a difference that cleaning removes does not cause a write.
  if (clean_chat_name(current.name) != clean_chat_name(fresh.name)) merged.name = fresh.name;
  // The larger state wins: a record at 2 stays at 2 when a row that is still waiting offers 1.
  merged.state = std::max(current.state, fresh.state);
  if (current.created_at <= 0 && fresh.created_at > 0) merged.created_at = fresh.created_at;
  // Unlike the text fields above, the mark follows the row both ways, so it can be cleared as well
  // as set.
  merged.verified = fresh.verified;
  // Fields not touched above, such as `via`, `created_by_me` and `key_version`, keep the account's
  // value and cannot cause a write by themselves.
  if (merged == current) return std::nullopt;
  return merged;
}

Result<bool> project_chat(PchatService& service, std::string_view chat_id) {
  const std::string key = chat_key_name(chat_id);
  auto foreign = is_foreign_key(service, key);
  if (!foreign) return tl::unexpected(foreign.error());
  if (*foreign) return false;
  core::SqliteStore& store = *service.env().host_store();
  auto row = core::get_direct_chat(store, chat_id);
  if (!row) return account_store_failure(row.error());
  auto chat_key = core::get_group_key(store, chat_id);
  if (!chat_key) return account_store_failure(chat_key.error());
  // A record needs both the row and the key; a chat with just one of them is skipped without an
  // error.
  if (!*row || !*chat_key) return false;
  auto key_bytes = hex_decode((*chat_key)->key_hex);
  if (!key_bytes || key_bytes->size() != 32) return false;

  const core::ChatV1 fresh = chat_record_from_row(**row, *key_bytes, (*chat_key)->key_version);
  std::optional<core::ChatV1> to_write;
  // Three cases part here. With no record the fresh one is written whole; a live record is merged;
  // a record without a value leaves `to_write` empty, which keeps a deleted chat deleted. A live
  // record that does not decode is also left alone.
  if (auto current = service.account_replica().record(key); !current) {
    to_write = fresh;
  } else if (current->value) {
    if (auto decoded = core::decode_chat(*current->value)) to_write = merge_chat_record(*decoded, fresh);
  }
  if (!to_write) return false;
  auto bytes = core::encode_chat(*to_write);
  // An encoding failure counts as "nothing written", not as an error, so one chat does not fail
  // the caller's work.
  if (!bytes) {
    spdlog::warn("[ACCT] el chat {} no cabe en su registro y se deja fuera", short_id(chat_id));
    return false;
  }
  if (auto written = service.account_replica().write(key, *bytes); !written) return tl::unexpected(written.error());
  return true;
}

std::optional<PreparedChat> prepare_chat_from_record(PchatService& service, std::string_view chat_id,
                                                     const core::ChatV1& record) {
  PreparedChat prepared;
  // An odd length becomes a failure before hex_decode is called. A usable id has 32 hex digits,
  // which decode to the 16 bytes of `prepared.chat_id`.
  auto id = chat_id.size() % 2 == 0 ? hex_decode(chat_id) : Result<Bytes>(fail("odd"));
  // The copies below write into fixed arrays without a bound of their own, so both sizes must
  // match exactly first.
  if (!id || id->size() != prepared.chat_id.size() || record.chat_key.size() != prepared.chat_key.size()) {
    return std::nullopt;
  }
  if (record.peer == service.env().host_own_peer_id() || !core::record_peer_public_key(record.peer)) return std::nullopt;
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  std::copy(id->begin(), id->end(), prepared.chat_id.begin());
  std::copy(record.chat_key.begin(), record.chat_key.end(), prepared.chat_key.begin());
  // The derivation takes the chat id from `prepared`, so it has to come after the copy that fills
  // it.
  const auto own = core::derive_chat_pseudonym_key(secret, std::span<const std::uint8_t, 16>(prepared.chat_id));
  // Only the other person's own pseudonym is taken: never this device's, never the person's id.
  const Bytes& theirs = record.peer_pseudo;
  // A pseudonym that fails these tests is left empty, and the rest of the record is still
  // accepted.
  if (!theirs.empty() && core::record_peer_public_key(theirs) && theirs != own.peer_id.to_bytes() &&
      theirs != record.peer) {
    prepared.peer_pseudo = theirs;
  }
  return prepared;
}

Result<void> update_chat_from_record(PchatService& service, const core::DirectChatRow& row, const core::ChatV1& record,
                                     ByteView peer_pseudo, ApplyNotes& notes) {
  // A record for another peer is logged and answered with success, and the stored row stays
  // untouched.
  if (record.peer != row.peer) {
    spdlog::warn("[ACCT] el registro del chat {} es de otra persona: se ignora", short_id(row.chat_id));
    return {};
  }
  core::SqliteStore& store = *service.env().host_store();
  bool changed = false;
  // Waiting to active is the one state change made here. A blocked row stays blocked, and an
  // active row is not set back by a record at 1.
  if (row.state == core::kDirectChatWaiting && record.state == 2) {
    if (auto set = core::set_direct_chat_state(store, row.chat_id, core::kDirectChatActive); !set) {
      return account_store_failure(set.error());
    }
    changed = true;
  }
  // The pseudonym fills an empty field and never replaces a stored one; `changed` follows what the
  // store reports for the write.
  if (row.peer_pseudo.empty() && !peer_pseudo.empty()) {
    auto stored = core::set_direct_chat_peer_pseudo(store, row.chat_id, peer_pseudo);
    if (!stored) return account_store_failure(stored.error());
    changed = changed || *stored;
  }
  if (const std::string name = clean_chat_name(record.name); name != clean_chat_name(row.name)) {
    if (auto renamed = core::rename_direct_chat(store, row.chat_id, name); !renamed) {
      return account_store_failure(renamed.error());
    }
    changed = true;
  }
  // The record's mark is taken in both directions, so an unverified record clears a verified row.
  if (record.verified != row.verified) {
    if (auto set = core::set_direct_chat_verified(store, row.chat_id, record.verified); !set) {
      return account_store_failure(set.error());
    }
    changed = true;
  }
  // What the row knew before this apply and the record lacks goes back to the account.
  const bool row_knows_more = (published_state(row) == 2 && record.state == 1) ||
                              (!row.peer_pseudo.empty() && record.peer_pseudo.empty()) ||
                              (!row.via_group_id.empty() && record.via_group_id.empty()) ||
                              (!row.via_group_name.empty() && record.via_group_name.empty());
  // `row` still holds the values from before the writes above, so what was just taken from the
  // record does not count as extra knowledge. An active row against a record at 1 queues the key;
  // a waiting row against a record at 2 does not.
  if (row_knows_more) {
    const std::string keys[] = {chat_key_name(row.chat_id)};
    if (auto queued = core::note_acct_change(store, keys); !queued) return account_store_failure(queued.error());
  }
  if (changed) notes.chats_changed = true;
  return {};
}

Result<bool> create_chat_from_record(PchatService& service, std::string_view chat_id, const core::ChatV1& record,
                                     const PreparedChat& prepared, ApplyNotes& notes) {
  core::SqliteStore& store = *service.env().host_store();
  // The collision checks from here on all come before the first write, so a refused record leaves
  // the store as it was.
  auto group = core::get_group(store, chat_id);
  if (!group) return account_store_failure(group.error());
  auto stored_key = core::get_group_key(store, chat_id);
  if (!stored_key) return account_store_failure(stored_key.error());
  if (*group) {
    spdlog::warn("[ACCT] el chat {} choca con un grupo: se ignora", short_id(chat_id));
    return false;
  }
  // A stored key equal to the record's does not stand in the way; a different one is kept and the
  // record is refused.
  if (*stored_key && (*stored_key)->key_hex != hex_encode(prepared.chat_key)) {
    spdlog::warn("[ACCT] el chat {} choca con otra clave guardada: se ignora", short_id(chat_id));
    return false;
  }
  auto messages = core::count_group_messages(store, chat_id);
  if (!messages) return account_store_failure(messages.error());
  // Messages already stored under this id would otherwise end up in the new chat.
  if (*messages > 0) {
    spdlog::warn("[ACCT] el chat {} choca con mensajes guardados con ese id: se ignora", short_id(chat_id));
    return false;
  }
  // The store is asked only when the replica has no block record for the person; either one is
  // enough.
  bool blocked = service.account_replica().value(core::block_key(record.peer)).has_value();
  if (!blocked) {
    auto in_store = core::is_peer_blocked(store, record.peer);
    if (!in_store) return account_store_failure(in_store.error());
    blocked = *in_store;
  }
  // Blocking outranks the record's state: a record at 2 for a blocked person creates a blocked
  // chat, not an active one.
  const NewDirectChat chat{.peer = record.peer,
                           .name = record.name,
                           .peer_pseudo = prepared.peer_pseudo,
                           .via_group_id = record.via_group_id,
                           .via_group_name = record.via_group_name,
                           .chat_id = prepared.chat_id,
                           .chat_key = prepared.chat_key,
                           .via = record.via == 2 ? core::kChatViaLink : 1,
                           .state = blocked ? core::kDirectChatBlocked
                                            : (record.state == 2 ? core::kDirectChatActive : core::kDirectChatWaiting),
                           .created_at = std::max<std::int64_t>(record.created_at, 0),
                           .key_version = record.key_version == 0 ? 1 : record.key_version,
                           .created_by_me = record.created_by_me};
  auto created = ensure_chat_record(service, chat);
  if (!created) return fail(created.error());
  // The values passed for creation carry no verified mark, so it is set in a second step once the
  // row exists.
  if (record.verified) {
    if (auto set = core::set_direct_chat_verified(store, chat_id, true); !set) return account_store_failure(set.error());
  }
  notes.chats_changed = true;
  // A created chat is also listed in `joined`, which an update of an existing chat does not do.
  notes.joined.insert(std::string(chat_id));
  return true;
}

}  // namespace corvetail::app::pchat
