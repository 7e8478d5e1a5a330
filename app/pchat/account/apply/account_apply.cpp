/*
 * Works through the pending keys one at a time: apply_key picks a step by the key's shape, the
 * step reads the record from the account replica and changes the local tables, and apply_one_key
 * either collects the key for clearing or counts it as not applied. ApplyRun carries what the
 * steps share through the pass, above all the notes of what changed. Those notes are turned into
 * wake-ups and interface events once, by finish_account_apply, after the last marks are cleared. A
 * step that returns done settles its key even if it changed nothing, so an error is what keeps a
 * key pending.
 */
#include "app/pchat/account/apply/account_apply.hpp"

#include <spdlog/spdlog.h>

#include <map>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/apply/apply_group_records.hpp"
#include "app/pchat/account/apply/apply_link_records.hpp"
#include "app/pchat/account/apply/apply_simple_records.hpp"
#include "app/pchat/account/apply/message_withdrawal_record.hpp"
#include "app/pchat/account/records/account_settings_sync.hpp"
#include "app/pchat/account/records/chat_records.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/pchat/account/records/profile_name_sync.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/resolve_block.hpp"
#include "app/pchat/service/peer_unblock.hpp"
#include "app/program/log_text.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/records/node_item.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::size_t kApplyClearEvery = 64;

// Done (with an area or none), or not applied with the step's sentence.
using KeyOutcome = Result<std::optional<std::string>>;

// The area names the part of the interface to refresh. Without one the key still counts as
// applied, and whatever changed is reported through the run's notes instead.
KeyOutcome done(std::optional<std::string> area = std::nullopt) { return area; }
KeyOutcome not_applied(const Error& error) { return tl::unexpected(error); }

// One pass of the apply: its notes, the groups it handled and the marks it may clear.
struct ApplyRun {
  std::shared_ptr<PchatService> service;
  ApplyNotes notes;
  std::map<std::string, bool, std::less<>> groups;  // group id → applied
  // Applied since the last flush only; clear_applied_marks empties it.
  std::vector<std::string> done_keys;
  std::uint64_t not_applied = 0;
};

// The first poll wakes its own waker before it returns pending; without that wake nothing here
// would have the task polled again. The second poll finds `yielded` set and completes.
p2p::BoxFuture<void> yield_once_to_scheduler() {
  return p2p::make_future<void>([yielded = false](p2p::Context& cx) mutable -> p2p::Poll<void> {
    if (yielded) return p2p::ready;
    yielded = true;
    cx.waker().wake();
    return p2p::pending;
  });
}

// The list is emptied even when the write fails. Keys whose marks stay in the store are then
// applied again by a later pass, so every step has to bear being repeated.
void clear_applied_marks(PchatService& service, std::vector<std::string>& keys) {
  if (keys.empty()) return;
  if (auto cleared = core::acct_apply_done(*service.env().host_store(), keys); !cleared) {
    spdlog::warn("[ACCT] no se pudo anotar lo aplicado: {}", cleared.error().message);
  }
  keys.clear();
}

// "grp/" and "gkey/" of one group are handled once, the second key following the first.
KeyOutcome apply_group_key(ApplyRun& run, std::string_view group_id) {
  // The second key of a group takes the first one's result. After a failure it fails too, with the
  // general store sentence, so that both keys keep their marks and the group is tried again whole.
  if (auto seen = run.groups.find(group_id); seen != run.groups.end()) {
    if (seen->second) return done();
    return fail(std::string(kAccountStoreError));
  }
  PchatService& service = *run.service;
  core::SqliteStore& store = *service.env().host_store();
  // The steps sit in a lambda so that each of their returns, early or not, passes through the line
  // below that remembers the group's result.
  const auto outcome = [&]() -> KeyOutcome {
    auto direct = core::is_direct_chat(store, group_id);
    if (!direct) return account_store_failure(direct.error());
    if (*direct) return done();
    auto held = group_held_locally(store, group_id);
    if (!held) return tl::unexpected(held.error());
    const auto current = service.account_replica().record(core::acct_family_key(core::acct_prefix::group, group_id));
    // Reached when, for example, a "gkey/" key is pending but the replica holds no "grp/" record.
    // A group held here is still applied, with its stored row standing in for the record; one not
    // held has nothing to build a row from.
    if (!current) {
      if (!*held) return done();
      if (auto applied = apply_group_from_account(service, group_id, std::nullopt, true, run.notes); !applied) {
        return not_applied(applied.error());
      }
      return done();
    }
    // A record with no value is treated like one that cannot be decoded: it is logged and its key
    // settled, since another try would read the same record.
    const auto record = current->value ? core::decode_group_v1(*current->value) : core::PchatResult<core::GroupV1>(
                                                                                     tl::unexpected(core::RecordError::BadFormat));
    if (!record) {
      spdlog::warn("[ACCT] el registro del grupo {} no se puede leer y se ignora", short_id(group_id));
      return done();
    }
    if (record->state == core::kGroupMember && !left_marker_is_newer(service, group_id)) {
      if (auto applied = apply_group_from_account(service, group_id, *record, *held, run.notes); !applied) {
        return not_applied(applied.error());
      }
      return done();
    }
    // Here the record says something other than member, or a newer leave marker overrules it.
    // Either way the group is to be left, which matters only if it is held.
    if (!*held) return done();
    if (auto left = service.env().host_leave_group(std::string(group_id)); !left) return fail(left.error());
    run.notes.groups_changed = true;
    return done("groups");
  }();
  run.groups.emplace(std::string(group_id), outcome.has_value());
  return outcome;
}

// A leave marker of earlier versions: the group is left unless the user joined it again later.
KeyOutcome apply_leave_marker(ApplyRun& run, std::string_view group_id, const core::AcctRecord& record) {
  // A deleted marker no longer asks for anything, so the group stays as it is.
  if (record.deleted()) return done();
  PchatService& service = *run.service;
  core::SqliteStore& store = *service.env().host_store();
  auto direct = core::is_direct_chat(store, group_id);
  if (!direct) return account_store_failure(direct.error());
  if (*direct || rejoined_after_left_marker(service, group_id)) return done();
  auto row = core::get_group(store, group_id);
  if (!row) return account_store_failure(row.error());
  // With no row the group is already gone, and no change is reported.
  if (!*row) return done();
  if (auto left = service.env().host_leave_group(std::string(group_id)); !left) return fail(left.error());
  service.contacts_wake().notify();
  return done("groups");
}

KeyOutcome apply_block_record(ApplyRun& run, std::string_view peer_text, const core::AcctRecord& record) {
  PchatService& service = *run.service;
  // Text of odd length cannot be whole bytes of hex, so it is turned into an error without calling
  // the decoder; the next check settles such a key.
  auto peer = peer_text.size() % 2 == 0 ? hex_decode(peer_text) : Result<Bytes>(fail("odd"));
  // A key that names no valid peer, or names this account itself, is settled without effect: no
  // later pass could make it usable.
  if (!peer || !core::record_peer_public_key(*peer) || *peer == service.env().host_own_peer_id()) return done();
  auto blocked = core::is_peer_blocked(*service.env().host_store(), *peer);
  if (!blocked) return account_store_failure(blocked.error());
  // The record and the local table give four cases. Where they already agree (deleted and not
  // blocked, present and blocked) nothing is done, so a repeated apply neither blocks nor unblocks
  // twice.
  if (record.deleted()) {
    if (!*blocked) return done();
    // Unblocked on another device: the person's chats come back and start again here.
    if (auto unblocked = unblock_person(service, *peer); !unblocked) return fail(unblocked.error());
    return done("blocked");
  }
  if (*blocked) return done();
  auto value = core::decode_blocked(*record.value);
  // Unlike an unreadable chat record, which is settled, an unreadable block stays pending.
  if (!value) return fail(std::string(kUnreadableRecord));
  // The time given to the block is at least 1. A blocked_at of 0 with wall_s 500 gives 500; with
  // both at 0 it gives 1.
  const std::int64_t at = value->blocked_at >= 1 ? value->blocked_at : std::max<std::int64_t>(record.wall_s, 1);
  auto person_blocked = block_chat_request(service, *peer, value->name, false, at);
  if (!person_blocked) return fail(person_blocked.error());
  std::vector<core::NodeItem> node_items;
  // Each text can hold several node items, so all are gathered first and queued for deletion in
  // one call.
  for (const auto& text : person_blocked->node_items) {
    auto parsed = core::parse_node_item_list(text);
    node_items.insert(node_items.end(), parsed.begin(), parsed.end());
  }
  queue_inbox_deletions(service, node_items);
  return done("blocked");
}

KeyOutcome apply_chat_key(ApplyRun& run, std::string_view chat_id, const core::AcctRecord& record) {
  PchatService& service = *run.service;
  // Records that are missing a value, unreadable or rejected by prepare_chat_from_record are
  // logged and settled. Store failures further down return an error and keep the mark.
  const auto chat = record.value ? core::decode_chat(*record.value) : std::nullopt;
  if (!chat) {
    spdlog::warn("[ACCT] el registro del chat {} no se puede leer y se ignora", short_id(chat_id));
    return done();
  }
  const auto prepared = prepare_chat_from_record(service, chat_id, *chat);
  if (!prepared) {
    spdlog::warn("[ACCT] el registro del chat {} no es válido y se ignora", short_id(chat_id));
    return done();
  }
  core::SqliteStore& store = *service.env().host_store();
  auto row = core::get_direct_chat(store, chat_id);
  if (!row) return account_store_failure(row.error());
  if (*row) {
    if (auto updated = update_chat_from_record(service, **row, *chat, prepared->peer_pseudo, run.notes); !updated) {
      return not_applied(updated.error());
    }
  } else if (auto created = create_chat_from_record(service, chat_id, *chat, *prepared, run.notes); !created) {
    return not_applied(created.error());
  }
  // The store is asked again after the update or creation, and requests are settled only if the
  // chat is really there.
  auto exists = core::is_direct_chat(store, chat_id);
  if (!exists) return account_store_failure(exists.error());
  if (*exists) settle_requests_accepted_elsewhere(service, chat_id);
  return done();
}

KeyOutcome as_outcome(const Result<void>& result, std::optional<std::string> area = std::nullopt) {
  if (!result) return not_applied(result.error());
  return done(std::move(area));
}

// The step of the key's kind, by the shape of the key; first match wins.
KeyOutcome apply_key(ApplyRun& run, std::string_view key) {
  namespace prefix = core::acct_prefix;
  // Both group shapes come before the record lookup below because apply_group_key reads the
  // replica itself and has work to do even when the group's record is absent.
  if (auto id = core::strip_hex_id_prefix(key, prefix::group)) return apply_group_key(run, *id);
  if (auto id = core::strip_hex_id_prefix(key, prefix::group_key)) return apply_group_key(run, *id);
  PchatService& service = *run.service;
  const auto record = service.account_replica().record(key);
  if (!record) return done();  // gone from the replica meanwhile, or it cannot load
  if (auto id = core::strip_hex_id_prefix(key, prefix::chat)) return apply_chat_key(run, *id, *record);
  // From here on most steps get the record's optional value rather than the record, so a deletion
  // reaches them as an empty value.
  if (auto token = core::parse_link_key(key)) {
    return as_outcome(apply_link_from_account(service, *token, record->value, run.notes));
  }
  if (key == core::acct_key::inbox_epoch || key == core::acct_key::allow_from_groups) {
    return as_outcome(apply_account_setting(service, key, record->value, run.notes));
  }
  // A suffix that is not a slug id fails this test, matches no later shape and ends at the final
  // done().
  if (key.starts_with(prefix::vault_file) && core::is_slug_id(key.substr(prefix::vault_file.size()))) {
    return as_outcome(apply_vault_file_record(service, key.substr(prefix::vault_file.size()), record->value), "vault");
  }
  if (key.starts_with(prefix::vault_album) && key.size() > prefix::vault_album.size()) {
    return as_outcome(apply_album_record(service, key.substr(prefix::vault_album.size()), record->value), "vault");
  }
  if (auto member = core::parse_vault_member_key(key)) {
    return as_outcome(apply_membership_record(service, member->first, member->second, record->value), "vault");
  }
  if (key.starts_with(prefix::read) && key.size() > prefix::read.size()) {
    return apply_read_marker(service, key.substr(prefix::read.size()), record->value);
  }
  if (auto group_id = core::strip_inv_prefix(key)) return apply_saved_invitation(service, *group_id, record->value);
  if (key.starts_with(prefix::left) && key.size() > prefix::left.size()) {
    return apply_leave_marker(run, key.substr(prefix::left.size()), *record);
  }
  if (auto peer = core::strip_block_prefix(key)) return apply_block_record(run, *peer, *record);
  if (key == core::acct_key::profile_name) {
    // The area is reported only when the sync answers true.
    return done(sync_profile_name(service) ? std::optional<std::string>("profile") : std::nullopt);
  }
  if (auto withdrawn = core::parse_msgdel_key(key)) {
    return apply_message_withdrawal(service.env(), withdrawn->first, withdrawn->second, record->value);
  }
  if (key == core::acct_key::content_filter) return apply_content_filter_switch(service, record->value);
  if (auto proposal = core::strip_disc_prefix(key)) return apply_discarded_proposal(service, *proposal, record->value);
  // A key of no known shape is settled, so it does not come back with every pass.
  return done();
}

void apply_one_key(ApplyRun& run, const std::string& key) {
  auto outcome = apply_key(run, key);
  if (!outcome) {
    // The step's error text goes no further than this; the run keeps only the count, and the key
    // stays out of done_keys.
    ++run.not_applied;
    return;
  }
  if (*outcome) run.notes.changed_areas.insert(**outcome);
  run.done_keys.push_back(key);
}

}  // namespace

void finish_account_apply(PchatService& service, ApplyNotes& notes) {
  bool read_moved = false;
  // A read marker may have been applied before its group existed here, so the markers of
  // everything joined in this run are applied again. This comes before the events below so that
  // "read" travels in the same AccountChanged. A failure here is passed over.
  for (const auto& id : notes.joined) {
    auto marker = service.account_replica().record(core::acct_family_key(core::acct_prefix::read, id));
    if (!marker) continue;
    if (auto applied = apply_read_marker(service, id, marker->value); applied && *applied) read_moved = true;
  }
  if (read_moved) notes.changed_areas.insert("read");
  // One wake covers all the groups handled through apply_group_key; apply_leave_marker has already
  // sent its own.
  if (notes.groups_changed) service.contacts_wake().notify();
  auto& env = service.env();
  if (!notes.changed_areas.empty()) {
    env.host_notify_ui(pchat_ui::AccountChanged{{notes.changed_areas.begin(), notes.changed_areas.end()}});
  }
  if (notes.chats_changed) env.host_notify_ui(pchat_ui::ChatsChanged{});
  if (notes.settings_changed) env.host_notify_ui(pchat_ui::SettingsChanged{});
  if (notes.requests_changed) env.host_notify_ui(pchat_ui::RequestsChanged{});
}

// The service is taken as a shared pointer by value, so the coroutine keeps it alive while it is
// suspended.
p2p::Task<AccountApplyResult> apply_account_records(std::shared_ptr<PchatService> service) {
  auto pending = core::list_acct_apply_pending(*service->env().host_store());
  if (!pending) {
    spdlog::warn("[ACCT] no se pudo leer lo pendiente de aplicar: {}", pending.error().message);
    co_return AccountApplyResult{1};
  }
  if (pending->empty()) co_return AccountApplyResult{0};
  ApplyRun run{.service = service, .notes = {}, .groups = {}, .done_keys = {}, .not_applied = 0};
  for (std::size_t number = 0; number < pending->size(); ++number) {
    // With 130 pending keys the marks are cleared before numbers 64 and 128, counting from 0, and
    // the last two keys are left to the call after the loop.
    if (number > 0 && number % kApplyClearEvery == 0) {
      clear_applied_marks(*service, run.done_keys);
      co_await yield_once_to_scheduler();
    }
    apply_one_key(run, (*pending)[number]);
  }
  clear_applied_marks(*service, run.done_keys);
  finish_account_apply(*service, run.notes);
  co_return AccountApplyResult{run.not_applied};
}

}  // namespace corvetail::app::pchat
