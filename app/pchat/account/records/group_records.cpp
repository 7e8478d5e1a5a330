/*
 * Records in the account which groups it belongs to or has left, together with each group's key.
 * note_group_joined and note_group_left write these records after a join or a leave, and
 * fold_left_markers turns separate leave markers into left records for groups that have none. A
 * leave is a record with its own state, not a deletion, so a later join can replace it. Where a
 * marker and a record both exist, two queries decide by (Lamport, device) which came last.
 */
#include "app/pchat/account/records/group_records.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <set>
#include <tuple>

#include "app/program/log_text.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/groups/group_creator.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

// Whether the id may carry "grp/" records: a group id that the store does not hold as a private
// chat. A store failure answers no, as the chat's own records decide for it.
bool is_group_of_account(core::SqliteStore& store, std::string_view group_id) {
  // The format is checked first, so the store is not asked about malformed ids.
  if (!core::is_hex_id(group_id)) return false;
  auto direct = core::is_direct_chat(store, group_id);
  return direct && !*direct;
}

std::string group_key_key(std::string_view group_id) { return core::acct_family_key(core::acct_prefix::group_key, group_id); }
std::string group_record_key(std::string_view group_id) { return core::acct_family_key(core::acct_prefix::group, group_id); }

// (Lamport, device): the order in which two writes of the account happened.
bool written_before(const core::AcctRecord& earlier, const core::AcctRecord& later) {
  // The device breaks ties between equal Lamport times: (7, a) comes before (7, b), and both come
  // before (8, a). Two equal pairs are not before one another.
  return std::tie(earlier.lamport, earlier.device) < std::tie(later.lamport, later.device);
}

// Sets the state and nothing else, so writing this over a member record also clears its name,
// creator and other details.
core::GroupV1 left_record() {
  core::GroupV1 left;
  left.state = core::kGroupLeft;
  return left;
}

}  // namespace

core::GroupV1 group_record_from_row(const core::Group& row) {
  // The state is fixed to member, so call this for groups the account is in. A negative creation
  // time becomes 0.
  return core::normalize_group(core::GroupV1{.state = core::kGroupMember,
                                             .name = row.name,
                                             .description = row.description,
                                             .created_at = std::max<std::int64_t>(row.created_at, 0),
                                             .creator_peer_id = row.creator_peer_id,
                                             .creator_name = row.creator_name,
                                             .avatar_cid = row.avatar_cid,
                                             .tags = row.tags,
                                             .created_at_ns = row.created_at_ns,
                                             .name_at_creation = row.name_at_creation});
}

// Puts a record's creator fields into a `Group`, the type take_proven_creator works on; fields
// unrelated to the creator keep their defaults.
core::Group creator_of_record(std::string_view group_id, const core::GroupV1& record) {
  core::Group described;
  described.id = std::string(group_id);
  described.creator_peer_id = record.creator_peer_id;
  described.creator_name = record.creator_name;
  described.created_at_ns = record.created_at_ns;
  described.name_at_creation = record.name_at_creation;
  return described;
}

std::optional<core::GroupV1> merge_group_record(std::string_view group_id, const core::GroupV1& current,
                                                const core::GroupV1& fresh) {
  core::GroupV1 merged = current;
  // A name the account has already learnt stays, even when the row's differs; just a placeholder
  // gives way to a real one.
  if (core::is_unlearnt_group_name(current.name) && !core::is_unlearnt_group_name(fresh.name)) merged.name = fresh.name;
  if (current.description.empty()) merged.description = fresh.description;
  // A creator the row proves replaces one the record does not prove (an earlier version took
  // creators from cards on trust); an empty one takes the row's as it stands.
  core::Group creator = creator_of_record(group_id, current);
  // `creator` is a working copy that receives the row's creator on success. Its four fields are
  // then copied together, so the record does not mix details of two creators.
  if (core::take_proven_creator(creator, creator_of_record(group_id, fresh))) {
    merged.creator_peer_id = creator.creator_peer_id;
    merged.creator_name = creator.creator_name;
    merged.created_at_ns = creator.created_at_ns;
    merged.name_at_creation = creator.name_at_creation;
  } else if (current.creator_peer_id.empty()) {
    merged.creator_peer_id = fresh.creator_peer_id;
    merged.created_at_ns = fresh.created_at_ns;
    merged.name_at_creation = fresh.name_at_creation;
  }
  // Tests `merged`, not `current`, so a creator name set by the proven branch above is not
  // overwritten.
  if (merged.creator_name.empty()) merged.creator_name = fresh.creator_name;
  if (current.created_at <= 0 && fresh.created_at > 0) merged.created_at = fresh.created_at;
  // State, avatar and tags are not merged and stay as the account has them. An unchanged result
  // gives nullopt, which callers must read as "keep the current record", not as a failure.
  if (merged == current) return std::nullopt;
  return merged;
}

std::optional<core::GroupV1> read_group_record(PchatService& service, std::string_view group_id) {
  auto value = service.account_replica().value(group_record_key(group_id));
  // A missing value and one that does not decode both give nullopt, so callers cannot tell them
  // apart.
  if (!value) return std::nullopt;
  auto record = core::decode_group_v1(*value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Result<bool> put_group_record(PchatService& service, std::string_view group_id, const core::GroupV1& record) {
  auto bytes = core::encode_group_v1(record);
  if (!bytes) {
    spdlog::warn("[ACCT] la ficha del grupo {} no cabe en su registro y se deja fuera", short_id(group_id));
    return false;
  }
  // Uses put_if_changed, so false can mean that the record was already there as well as that it
  // did not fit.
  return service.account_replica().put_if_changed(group_record_key(group_id), *bytes);
}

Result<bool> note_group_key(PchatService& service, std::string_view group_id, std::string_view key_hex,
                            std::uint32_t key_version) {
  auto key = hex_decode(key_hex);
  // The length check also protects the fixed 32-byte span built from this buffer below.
  if (!key || key->size() != 32) return false;
  const std::string key_name = group_key_key(group_id);
  auto& replica = service.account_replica();
  // A held value of 36 bytes is kept even when its key or version differs from the one offered; a
  // value of any other length is replaced.
  if (auto held = replica.value(key_name); held && held->size() == 36) return false;
  const auto value = core::encode_group_key_value(key_version, std::span<const std::uint8_t, 32>(key->data(), 32));
  if (auto written = replica.write(key_name, value); !written) return tl::unexpected(written.error());
  return true;
}

bool left_marker_is_newer(PchatService& service, std::string_view group_id) {
  auto& replica = service.account_replica();
  const auto group = replica.record(group_record_key(group_id));
  const auto left = replica.record(core::acct_family_key(core::acct_prefix::left, group_id));
  // Both records must exist and the marker must not be deleted. A group record at (5, a) with a
  // marker at (6, b) gives true; swapped times give false.
  return group && left && !left->deleted() && written_before(*group, *left);
}

bool rejoined_after_left_marker(PchatService& service, std::string_view group_id) {
  auto& replica = service.account_replica();
  const auto group = replica.record(group_record_key(group_id));
  const auto left = replica.record(core::acct_family_key(core::acct_prefix::left, group_id));
  // Not the plain opposite of left_marker_is_newer: here a deleted marker still counts for its
  // time. The deleted() test on the group also has to come before its value is read below.
  if (!group || !left || group->deleted() || !written_before(*left, *group)) return false;
  // Being newer is not enough, since the later record may itself be a leave; it has to say member.
  auto record = core::decode_group_v1(*group->value);
  return record && record->state == core::kGroupMember;
}

std::uint64_t fold_left_markers(PchatService& service) {
  // A set, so an id found both in the setting and in the replica is handled once.
  std::set<std::string> ids;
  if (auto listed = service.config_get("pchat:left_groups")) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an array and adds no ids.
    const auto json = nlohmann::json::parse(*listed, nullptr, false);
    if (json.is_array()) {
      for (const auto& id : json) {
        if (id.is_string()) ids.insert(id.get<std::string>());
      }
    }
  }
  if (auto records = service.account_replica().snapshot()) {
    for (const auto& [key, record] : *records) {
      if (key.starts_with(core::acct_prefix::left)) ids.insert(key.substr(core::acct_prefix::left.size()));
    }
  }
  core::SqliteStore& store = *service.env().host_store();
  std::uint64_t written = 0;
  for (const auto& id : ids) {
    // Any existing group record, even a deleted one, outranks a marker. This also makes the pass
    // repeatable: groups given a left record in one run are skipped in the next.
    if (!is_group_of_account(store, id) || service.account_replica().record(group_record_key(id))) continue;
    auto put = put_group_record(service, id, left_record());
    if (!put) {
      // A failure is logged and the loop goes on with the next id; the returned count covers
      // actual writes.
      spdlog::warn("[ACCT] no se pudo pasar una baja de antes a su grupo: {}", put.error().message);
    } else if (*put) {
      ++written;
    }
  }
  return written;
}

void note_group_joined(PchatService& service, std::string_view group_id) {
  core::SqliteStore& store = *service.env().host_store();
  if (!is_group_of_account(store, group_id)) return;
  const std::string claimed[] = {group_record_key(group_id), core::acct_family_key(core::acct_prefix::read, group_id)};
  // The claim comes before the early returns below, so it is made even when the row or the key is
  // missing.
  core::claim_foreign_keys(store, claimed);

  auto row = core::get_group(store, group_id);
  auto key = core::get_group_key(store, group_id);
  if (!row || !*row || !key || !*key) {
    spdlog::debug("[ACCT] el grupo {} no tiene fila y clave: no se anota la entrada", short_id(group_id));
    return;
  }
  const core::GroupV1 fresh = group_record_from_row(**row);
  core::GroupV1 record = fresh;
  // A join replaces a left record whole; a member record only gains what it lacked.
  if (auto current = read_group_record(service, group_id); current && current->state == core::kGroupMember) {
    // A merge with nothing to add gives nullopt, and the account's own record is then written
    // again as it stands.
    record = merge_group_record(group_id, *current, fresh).value_or(*current);
  }
  auto bytes = core::encode_group_v1(record);
  if (!bytes) {
    spdlog::warn("[ACCT] la ficha del grupo {} no cabe en su registro y se deja fuera", short_id(group_id));
    return;
  }
  // Written even when the bytes are the same: the new Lamport time beats an older leave.
  auto written = service.account_replica().write(group_record_key(group_id), *bytes);
  // The key is noted after the group record was written. An error from either step ends in the one
  // warning below and is not returned to the caller.
  Result<bool> keyed = written ? note_group_key(service, group_id, (*key)->key_hex, (*key)->key_version)
                               : Result<bool>(tl::unexpected(written.error()));
  if (!keyed) spdlog::warn("[ACCT] no se pudo anotar la entrada en un grupo: {}", keyed.error().message);
}

void note_group_left(PchatService& service, std::string_view group_id) {
  if (!is_group_of_account(*service.env().host_store(), group_id)) return;
  // Goes through put_if_changed, unlike a join, so leaving twice does not write the same left
  // record again. The group's key record is not touched.
  if (auto put = put_group_record(service, group_id, left_record()); !put) {
    spdlog::warn("[ACCT] no se pudo anotar la baja de un grupo: {}", put.error().message);
  }
}

}  // namespace corvetail::app::pchat
