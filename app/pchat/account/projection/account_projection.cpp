/*
 * Brings a batch of changed keys in line with the store, one key at a time, so that a failing key
 * does not stop those after it. project_changed_keys holds back or drops keys that must not be
 * projected, and project_key routes the others by prefix to one family step. Group records are
 * handled here by project_group, which serves both the group's own key and its key-material key. A
 * step answers true when it wrote, false when there was nothing to write, and an error otherwise;
 * that answer decides whether the key is counted, forgotten, dropped or requeued.
 */
#include "app/pchat/account/projection/account_projection.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/foreign_marks.hpp"
#include "app/pchat/account/projection/account_projection_families.hpp"
#include "app/pchat/account/records/account_settings_sync.hpp"
#include "app/pchat/account/records/chat_records.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_map.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"

namespace corvetail::app::pchat {
namespace {

// A group's records: the chat's own when the id is a private chat; nothing while the group is
// held for another account or lacks its row or key (a group gone from the store keeps its
// records: leaving writes a left record); a left record in the account, or an older member
// record that a leave marker overrides, is never overwritten from here.
Result<bool> project_group(PchatService& service, std::string_view group_id) {
  core::SqliteStore& store = *service.env().host_store();
  auto direct = core::is_direct_chat(store, group_id);
  if (!direct) return account_store_failure(direct.error());
  if (*direct) return project_chat(service, group_id);
  const std::string record_key = core::acct_family_key(core::acct_prefix::group, group_id);
  auto foreign = is_foreign_key(service, record_key);
  if (!foreign) return tl::unexpected(foreign.error());
  if (*foreign) return false;
  auto row = core::get_group(store, group_id);
  if (!row) return account_store_failure(row.error());
  auto key = core::get_group_key(store, group_id);
  if (!key) return account_store_failure(key.error());
  if (!*row || !*key) return false;

  const core::GroupV1 fresh = group_record_from_row(**row);
  std::optional<core::GroupV1> to_write;
  const auto current = service.account_replica().record(record_key);
  // With no record the row is taken as it stands, and a live record is merged with it. A deleted
  // record, or one that does not decode, leaves to_write empty, so the group record stays
  // untouched and only the key step below runs.
  if (!current) {
    to_write = fresh;
  } else if (current->value) {
    if (auto decoded = core::decode_group_v1(*current->value)) {
      if (decoded->state == core::kGroupLeft || left_marker_is_newer(service, group_id)) return false;
      to_write = merge_group_record(group_id, *decoded, fresh);
    }
  }
  bool wrote = false;
  if (to_write) {
    auto put = put_group_record(service, group_id, *to_write);
    if (!put) return put;
    wrote = *put;
  }
  // The group's key is noted even when its record needed no change, but not after a failed record
  // write. The two results are joined, so a projection that writes both still adds one to the
  // outcome's count.
  auto keyed = note_group_key(service, group_id, (*key)->key_hex, (*key)->key_version);
  if (!keyed) return keyed;
  return wrote || *keyed;
}

// The family of a key, first match wins.
Result<bool> project_key(PchatService& service, std::string_view key) {
  namespace prefix = core::acct_prefix;
  // The id must be a slug id. A key with this prefix and any other id is not rejected here but
  // falls through to the later tests, and gives false if no family takes it.
  if (auto cid = key.starts_with(prefix::vault_file) ? std::optional(key.substr(prefix::vault_file.size())) : std::nullopt;
      cid && core::is_slug_id(*cid)) {
    return project_vault_file(service, *cid);
  }
  if (key.starts_with(prefix::vault_album) && key.size() > prefix::vault_album.size()) {
    return project_album(service, key.substr(prefix::vault_album.size()));
  }
  if (auto member = core::parse_vault_member_key(key)) return project_membership(service, member->first, member->second);
  if (auto id = core::strip_hex_id_prefix(key, prefix::group)) return project_group(service, *id);
  if (auto id = core::strip_hex_id_prefix(key, prefix::group_key)) return project_group(service, *id);
  if (auto id = core::strip_hex_id_prefix(key, prefix::chat)) return project_chat(service, *id);
  if (auto token = core::parse_link_key(key)) return project_link(service, *token);
  if (key == core::acct_key::inbox_epoch) return project_inbox_epoch(service);
  if (key == core::acct_key::allow_from_groups) return project_request_switch(service);

  // The families below rely on this one foreign-mark test and do not repeat it. A family placed
  // above this point has to make its own test if it needs one.
  auto foreign = is_foreign_key(service, key);
  if (!foreign) return tl::unexpected(foreign.error());
  if (*foreign) return false;
  if (key.starts_with(prefix::read) && key.size() > prefix::read.size()) {
    return project_read_marker(service, key.substr(prefix::read.size()));
  }
  if (auto group_id = core::strip_inv_prefix(key)) return project_invitation(service, *group_id);
  if (auto peer = core::strip_block_prefix(key)) return project_block(service, *peer);
  if (key == core::acct_key::content_filter) return project_content_filter_switch(service);
  if (auto proposal = core::strip_disc_prefix(key)) return project_discarded_proposal(service, *proposal);
  return false;
}

// project_group ends by noting the store's key too, so running it for the group record could touch
// the key record that still waits. With "gkey/" + id pending, "grp/" + id therefore waits as well.
bool group_waits_for_its_key(std::string_view key, const AcctKeySet& pending) {
  auto id = core::strip_hex_id_prefix(key, core::acct_prefix::group);
  return id && pending.contains(core::acct_family_key(core::acct_prefix::group_key, *id));
}

}  // namespace

ProjectionOutcome project_changed_keys(PchatService& service, std::span<const std::string> batch,
                                       const AcctKeySet& pending) {
  // A batch of three keys, where one is pending, one is written and one already matches, ends with
  // one key in requeue and written at 1.
  ProjectionOutcome outcome;
  for (const auto& key : batch) {
    if (pending.contains(key) || group_waits_for_its_key(key, pending)) {
      outcome.requeue.push_back(key);
      continue;
    }
    if (!core::is_acct_key(key)) {
      spdlog::warn("[ACCT] una clave del estado no es válida y se descarta");
      continue;
    }
    // Errors are told apart by their message text. Only one equal to kAcctTooLargeError, as
    // project_vault_file returns, drops the key; a step that worded it differently would see its
    // key requeued.
    auto projected = project_key(service, key);
    if (projected) {
      if (*projected) ++outcome.written;
    } else if (projected.error().message == core::kAcctTooLargeError) {
      spdlog::warn("[ACCT] un objeto no cabe en el estado de la cuenta y se deja fuera");
    } else {
      outcome.requeue.push_back(key);
    }
  }
  return outcome;
}

}  // namespace corvetail::app::pchat
