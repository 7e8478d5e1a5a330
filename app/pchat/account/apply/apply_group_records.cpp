/*
 * Turns the account's group record and key into a local group row with its key.
 * apply_group_from_account decodes the key from the replica and passes it to apply_group_record,
 * which can also be called with a key already at hand. That function settles on a key and a row,
 * writes both with one store call, opens messages that waited for the key and fills the notes that
 * finish_account_apply reads later. Last, it checks whether the store knows more than the account
 * and, if so, queues the group to be projected back.
 */
#include "app/pchat/account/apply/apply_group_records.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/program/log_text.hpp"
#include "core/groups/group_creator.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/messaging/message_media_keys.hpp"
#include "core/messaging/pending_open.hpp"
#include "core/store/account_apply.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/invitations.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

// The account's own devices wrote the record, but an earlier version among them may have taken
// its creator from a member's card: only a creator it proves, or this account itself, enters.
core::Group group_row_of_record(std::string_view group_id, const core::GroupV1& record, ByteView own_account) {
  core::Group row = creator_of_record(group_id, record);
  // A name of nothing but white space counts as missing and gets the placeholder made from the id.
  row.name = trim_white_space(record.name).empty() ? core::placeholder_group_name(group_id) : record.name;
  row.description = record.description;
  row.avatar_cid = record.avatar_cid;
  row.tags = record.tags;
  // A negative creation time becomes 0.
  row.created_at = std::max<std::int64_t>(record.created_at, 0);
  core::drop_unproven_creator(row, own_account);
  return row;
}

void open_waiting_messages(core::SqliteStore& store, std::string_view group_id, std::string_view key_hex) {
  auto bytes = hex_decode(key_hex);
  // Only a key of exactly 32 bytes is tried; with any other the messages stay waiting and the
  // apply goes on.
  if (!bytes || bytes->size() != 32) return;
  core::GroupKeyBytes key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  const std::size_t opened = core::open_pending_group_messages(store, group_id, key, core::media_key_saver(store));
  if (opened > 0) spdlog::info("[ACCT] {} mensaje(s) del grupo {} se abren con su clave", opened, short_id(group_id));
}

// The account lacks the key record while the store has the key, or the local row fills what
// the record lacks: the group's key is projected from here.
Result<bool> knows_better(core::SqliteStore& store, std::string_view group_id, const std::optional<core::GroupV1>& record,
                          bool account_gave_key) {
  if (!account_gave_key) {
    auto key = core::get_group_key(store, group_id);
    if (!key) return account_store_failure(key.error());
    if (*key) return true;
  }
  // A record that is absent or no longer says member gives nothing to compare the local row with.
  if (!record || record->state != core::kGroupMember) return false;
  auto row = core::get_group(store, group_id);
  if (!row) return account_store_failure(row.error());
  return *row && merge_group_record(group_id, *record, group_record_from_row(**row)).has_value();
}

}  // namespace

Result<void> apply_group_from_account(PchatService& service, std::string_view group_id,
                                      const std::optional<core::GroupV1>& record, bool already_held,
                                      ApplyNotes& notes) {
  std::optional<core::GroupKeyValue> account_key;
  if (auto value = service.account_replica().value(core::acct_family_key(core::acct_prefix::group_key, group_id))) {
    account_key = core::decode_group_key_value(*value);
    // An unreadable key is carried on as no key, so the group can still be applied with the one in
    // the store.
    if (!account_key) spdlog::warn("[ACCT] la clave del grupo {} no se puede leer y se ignora", short_id(group_id));
  }
  return apply_group_record(service, group_id, record, account_key, already_held, notes);
}

Result<void> apply_group_record(PchatService& service, std::string_view group_id,
                                const std::optional<core::GroupV1>& record,
                                const std::optional<core::GroupKeyValue>& account_key, bool already_held,
                                ApplyNotes& notes) {
  core::SqliteStore& store = *service.env().host_store();
  auto stored_key = core::get_group_key(store, group_id);
  if (!stored_key) return account_store_failure(stored_key.error());
  core::GroupKey key;
  // A key already stored wins over the account's. The account's key is used only when the store
  // has none, and its version 0 is written as 1.
  if (*stored_key) {
    key = **stored_key;
  } else if (account_key) {
    key = {hex_encode(account_key->key), account_key->version == 0 ? 1 : account_key->version};
  } else {
    // This error keeps the group's key pending, so the group is tried again once a key may have
    // arrived.
    return fail(std::string(kGroupWithoutKey));
  }

  core::Group row;
  if (record) {
    row = group_row_of_record(group_id, *record, service.env().host_own_peer_id());
  } else {
    auto stored = core::get_group(store, group_id);
    if (!stored) return account_store_failure(stored.error());
    // Neither a record nor a row is left to write, which counts as success.
    if (!*stored) return {};
    row = std::move(**stored);
  }
  auto applied = core::acct_apply_group(store, row, key.key_hex, key.key_version);
  if (!applied) return account_store_failure(applied.error());
  // Only a newly inserted key can open messages that the store could not open before.
  if (applied->key_inserted) open_waiting_messages(store, group_id, key.key_hex);

  // Applying an unchanged group again stops here: held already, row not updated, key not inserted
  // means no activation and no event.
  if (!already_held || applied->group_updated || applied->key_inserted) {
    if (!already_held) {
      if (auto dropped = core::delete_saved_invitation(store, group_id); !dropped) {
        // The group is already in the store, so a leftover invitation is only logged and does not
        // undo the join.
        spdlog::debug("[ACCT] no se pudo quitar la invitación de la repisa: {}", dropped.error().message);
      }
    }
    service.env().host_queue_group_activation(std::string(group_id));
    notes.groups_changed = true;
    // Names the group for finish_account_apply, which then applies its read marker.
    notes.joined.insert(std::string(group_id));
    notes.changed_areas.insert("groups");
  }

  // Compared after the write, so the row read here already includes what the record brought.
  auto better = knows_better(store, group_id, record, account_key.has_value());
  if (!better) return tl::unexpected(better.error());
  if (*better) {
    const std::string keys[] = {core::acct_family_key(core::acct_prefix::group, group_id)};
    // Failing here leaves the key pending although the group is written; the next pass finds it
    // held and gets another chance to queue the change.
    if (auto queued = core::note_acct_change(store, keys); !queued) return account_store_failure(queued.error());
  }
  return {};
}

}  // namespace corvetail::app::pchat
