/*
 * Brings the entries of one opened index into the store, each list through its own function, while
 * a single account-state lock is held. A LegacyRun passes through all of them and collects the
 * counters, the account-state keys to claim and the notes for the interface. The order is epoch,
 * blocked people, chats, groups, links, request switch; the claims and notes go out once, after
 * the last of these. A failure is logged and counted for its entry, and the run goes on with the
 * next one.
 */
#include "app/pchat/account/legacy_index/legacy_index_apply.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/apply/account_apply.hpp"
#include "app/pchat/account/apply/apply_group_records.hpp"
#include "app/pchat/account/apply/apply_link_records.hpp"
#include "app/pchat/account/records/account_settings_sync.hpp"
#include "app/pchat/account/records/chat_records.hpp"
#include "app/pchat/account/records/group_records.hpp"
#include "app/pchat/links/chat_links.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/resolve_block.hpp"
#include "app/program/log_text.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/records/node_item.hpp"
#include "core/records/pchat_peer_id.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::size_t kLegacyYieldEvery = 64;
constexpr std::string_view kUnblockedPrefix = "pchat:unblocked:";
constexpr std::string_view kLeftGroupsSetting = "pchat:left_groups";

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), so the name limits
// below are in characters: "año" is four bytes and gives 3. The text is not validated; malformed
// UTF-8 still yields a number.
std::size_t utf8_characters(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

bool is_hex32_either_case(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// One application: its counters, the keys it wrote and what the interface must hear.
struct LegacyRun {
  std::shared_ptr<PchatService> service;
  LegacyIndexSummary summary;
  // A key is added only after its entry's step succeeded, since the whole list is handed to
  // claim_foreign_keys at the end.
  std::vector<std::string> changed_keys;
  ApplyNotes notes;
};

// Whether a later unblocking outweighs the entry. Either of two sources is enough: the per-person
// setting with the time of the unblocking, or a deleted block record in the account state with its
// wall time. A tie goes to the unblocking: blocked_at 100 and an unblocking at 100 give true.
bool blocked_entry_revoked(PchatService& service, ByteView peer, std::uint64_t blocked_at) {
  const std::string hex = hex_encode(peer);
  std::uint64_t unblocked_at = 0;
  if (auto text = service.config_get(std::string(kUnblockedPrefix) + hex)) {
    std::string_view trimmed = *text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    // from_chars accepts no leading plus, so one is taken off first.
    if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
    // Text that is not a number to its last character, or that overflows 64 bits, leaves
    // unblocked_at at 0, which counts as no unblocking.
    if (error == std::errc{} && end == trimmed.data() + trimmed.size() && !trimmed.empty()) unblocked_at = parsed;
  }
  // The test for zero matters for an entry with blocked_at 0: without it, 0 >= 0 would revoke the
  // block although no unblocking is stored.
  if (unblocked_at > 0 && unblocked_at >= blocked_at) return true;
  const auto record = service.account_replica().record(core::acct_family_key(core::acct_prefix::block, hex));
  if (!record) return false;
  // A negative wall time is ruled out before the cast, which would turn -1 into the largest
  // unsigned value and so outweigh any blocked_at.
  return record->deleted() && record->wall_s >= 0 && static_cast<std::uint64_t>(record->wall_s) >= blocked_at;
}

void apply_blocked_entry(LegacyRun& run, const core::BlockedEntry& entry) {
  PchatService& service = *run.service;
  // The bound on blocked_at keeps the signed cast in the call to block_chat_request from producing
  // a negative time. The name limit is in characters, the peer id limit in bytes.
  if (entry.peer.empty() || entry.peer.size() > 64 || utf8_characters(entry.name) > 64 ||
      entry.blocked_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      !core::record_peer_public_key(entry.peer)) {
    spdlog::warn("[ACCT] lista vieja: un bloqueado mal formado se omite");
    ++run.summary.malformed;
    return;
  }
  // The account's own id is passed over without touching a counter, as are a revoked block and one
  // already in the store.
  if (entry.peer == service.env().host_own_peer_id()) return;
  if (blocked_entry_revoked(service, entry.peer, entry.blocked_at)) return;
  auto blocked = core::is_peer_blocked(*service.env().host_store(), entry.peer);
  if (!blocked) {
    spdlog::warn("[ACCT] lista vieja: no se pudo comprobar un bloqueo: {}", blocked.error().message);
    ++run.summary.to_retry;
    return;
  }
  if (*blocked) return;
  auto done = block_chat_request(service, entry.peer, entry.name, false, static_cast<std::int64_t>(entry.blocked_at));
  if (!done) {
    spdlog::warn("[ACCT] lista vieja: no se pudo bloquear a una persona: {}", done.error());
    ++run.summary.to_retry;
    return;
  }
  std::vector<core::NodeItem> items;
  // Each text can hold several node items, so they are gathered from all the texts and queued for
  // deletion in one call.
  for (const auto& text : done->node_items) {
    auto parsed = core::parse_node_item_list(text);
    items.insert(items.end(), parsed.begin(), parsed.end());
  }
  queue_inbox_deletions(service, items);
  ++run.summary.new_blocks;
  run.notes.changed_areas.insert("blocked");
  run.changed_keys.push_back(core::acct_family_key(core::acct_prefix::block, hex_encode(entry.peer)));
}

// Carries the entry over into the form of an account-state chat record, so that the record
// functions can take it. The unsigned creation time is held at the signed 64-bit maximum instead
// of wrapping to a negative one, and via_group_id stays empty.
core::ChatV1 chat_value_from_entry(const core::ChatEntry& entry) {
  return core::ChatV1{.chat_key = entry.chat_key,
                      .key_version = entry.key_version,
                      .peer = entry.peer,
                      .peer_pseudo = entry.peer_pseudo,
                      .name = entry.name,
                      .state = entry.state,
                      .created_at = static_cast<std::int64_t>(std::min<std::uint64_t>(
                          entry.created_at, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))),
                      .via = entry.via,
                      .verified = entry.verified,
                      .created_by_me = entry.created_by_me,
                      .via_group_id = {},
                      .via_group_name = entry.via_group_name};
}

// Peer and pseudonym limits are in bytes, name limits in characters. Only states 1 and 2 pass, so
// an entry cannot bring in the blocked state 3. The 16 bytes of the id become the 32 hex digits
// that serve as store id and in the account-state key.
bool chat_entry_well_formed(const core::ChatEntry& entry) {
  return entry.chat_id.size() == 16 && entry.chat_key.size() == 32 && !entry.peer.empty() && entry.peer.size() <= 64 &&
         entry.peer_pseudo.size() <= 64 && (entry.state == 1 || entry.state == 2) && (entry.via == 1 || entry.via == 2) &&
         utf8_characters(entry.name) <= 64 && utf8_characters(entry.via_group_name) <= 128;
}

enum class ChatUpdate { Unchanged, Changed, Failed };

// An entry only ever moves a local chat forward: waiting to active, a missing pseudonym, verified.
ChatUpdate update_chat_from_entry(PchatService& service, const core::DirectChatRow& row, const core::ChatEntry& entry,
                                  ByteView pseudonym) {
  constexpr std::int64_t kChatBlocked = 3;
  // A blocked chat is left entirely alone, so an old entry can neither reactivate it nor fill in
  // its other fields.
  if (row.state == kChatBlocked) return ChatUpdate::Unchanged;
  core::SqliteStore& store = *service.env().host_store();
  bool changed = false;
  // Only 1 to 2 is written. A row in state 2 met by an entry in state 1 keeps its state.
  if (row.state == 1 && entry.state == 2) {
    if (auto set = core::set_direct_chat_state(store, row.chat_id, 2); !set) {
      spdlog::warn("[ACCT] lista vieja: no se pudo activar un chat: {}", set.error().message);
      return ChatUpdate::Failed;
    }
    changed = true;
  }
  if (!pseudonym.empty() && row.peer_pseudo.empty()) {
    auto set = core::set_direct_chat_peer_pseudo(store, row.chat_id, pseudonym);
    if (!set) {
      spdlog::warn("[ACCT] lista vieja: no se pudo fijar un seudónimo: {}", set.error().message);
      return ChatUpdate::Failed;
    }
    // Combined with the earlier value, so a false result here does not hide the activation noted
    // above.
    changed = changed || *set;
  }
  // Verification only goes from false to true: an unverified entry does not clear a verified row.
  if (row.verified || !entry.verified) return changed ? ChatUpdate::Changed : ChatUpdate::Unchanged;
  if (auto set = core::set_direct_chat_verified(store, row.chat_id, true); !set) {
    spdlog::warn("[ACCT] lista vieja: no se pudo marcar un chat como verificado: {}", set.error().message);
    return ChatUpdate::Failed;
  }
  return ChatUpdate::Changed;
}

// Settles requests only once the store confirms that the id is a direct chat. A failed lookup is
// passed over without a log line or a counter.
void settle_if_chat(PchatService& service, std::string_view id) {
  if (auto exists = core::is_direct_chat(*service.env().host_store(), id); exists && *exists) {
    settle_requests_accepted_elsewhere(service, id);
  }
}

// False when the entry was refused (malformed or clashing).
bool apply_chat_entry(LegacyRun& run, const core::ChatEntry& entry) {
  PchatService& service = *run.service;
  const std::string id = hex_encode(entry.chat_id);
  const std::string key = core::acct_family_key(core::acct_prefix::chat, id);
  // A value in the account state outranks the entry, so the entry's other fields are not even
  // checked: only pending requests are settled. An entry malformed elsewhere than in its id is
  // therefore not counted when its key has a value here.
  if (service.account_replica().value(key)) {
    settle_if_chat(service, id);
    return true;
  }
  if (!chat_entry_well_formed(entry)) return false;
  const core::ChatV1 value = chat_value_from_entry(entry);
  const auto prepared = prepare_chat_from_record(service, id, value);
  if (!prepared) return false;
  auto row = core::get_direct_chat(*service.env().host_store(), id);
  if (!row) {
    spdlog::warn("[ACCT] lista vieja: no se pudo leer un chat: {}", row.error().message);
    // A store failure is counted here and still returns true; false would make the caller count
    // the same entry as malformed too.
    ++run.summary.to_retry;
    return true;
  }
  if (!*row) {
    auto created = create_chat_from_record(service, id, value, *prepared, run.notes);
    if (!created) {
      spdlog::warn("[ACCT] lista vieja: no se pudo crear el chat {}: {}", short_id(id), created.error().message);
      ++run.summary.to_retry;
      return true;
    }
    // A call that succeeded but created nothing is a refusal, not a store error, so it ends up
    // under malformed and not under to_retry.
    if (!*created) return false;
    ++run.summary.new_chats;
    run.changed_keys.push_back(key);
  } else {
    // The pseudonym comes from the prepared record and not straight from the entry. A Failed
    // result returns before the requests are settled.
    switch (update_chat_from_entry(service, **row, entry, prepared->peer_pseudo)) {
      case ChatUpdate::Unchanged: break;
      case ChatUpdate::Changed:
        ++run.summary.updated_chats;
        run.notes.chats_changed = true;
        break;
      case ChatUpdate::Failed: ++run.summary.to_retry; return true;
    }
  }
  settle_if_chat(service, id);
  return true;
}

// Reads the setting as a JSON array of group ids. A missing setting, text that does not parse or a
// value that is not an array gives an empty set, and items other than strings are passed over:
// ["a", 3, "b"] gives a and b.
std::set<std::string, std::less<>> load_left_groups(PchatService& service) {
  std::set<std::string, std::less<>> left;
  const auto text = service.config_get(kLeftGroupsSetting);
  if (!text) return left;
  // With exceptions turned off, a parse error yields a discarded value, which the array test below
  // turns away.
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return left;
  for (const auto& item : parsed) {
    if (item.is_string()) left.insert(item.get<std::string>());
  }
  return left;
}

// Without a group record, a left marker that has a value decides alone. With one, the group counts
// as dropped if the record says left or if the left marker is newer than the record.
bool legacy_group_dropped(PchatService& service, std::string_view id) {
  const auto record = read_group_record(service, id);
  if (!record) return service.account_replica().value(core::acct_family_key(core::acct_prefix::left, id)).has_value();
  if (record->state == core::kGroupLeft) return true;
  return left_marker_is_newer(service, id);
}

// True installed, false left out (already held with its key, or the id of a private chat).
Result<bool> install_legacy_group(LegacyRun& run, const core::GroupEntry& entry) {
  PchatService& service = *run.service;
  core::SqliteStore& store = *service.env().host_store();
  auto row = core::get_group(store, entry.id);
  if (!row) return account_store_failure(row.error());
  if (*row) {
    // A group row alone does not end the installation: if its key is missing, the entry goes on
    // and can supply it. Only a row with a key counts as already held.
    auto key = core::get_group_key(store, entry.id);
    if (!key) return account_store_failure(key.error());
    if (*key) return false;
  }
  // Private chats and groups both use ids of 32 hex digits, so an id that already belongs to a
  // private chat must not be installed as a group.
  auto direct = core::is_direct_chat(store, entry.id);
  if (!direct) return account_store_failure(direct.error());
  if (*direct) return false;
  // The copy below writes into storage that is not resized for it, so the length has to be settled
  // first.
  if (entry.key.size() != 32) return fail("clave del grupo mal formada");
  // Version 0 is stored as 1; other versions are kept as they are.
  core::GroupKeyValue key{.version = entry.key_version == 0 ? 1 : entry.key_version, .key = {}};
  std::copy(entry.key.begin(), entry.key.end(), key.key.begin());
  // Rebuilt from the few fields the entry supplies; the rest stay empty or zero. A creation time
  // beyond the signed 64-bit maximum is held at that maximum.
  core::GroupV1 record{.state = core::kGroupMember,
                       .name = entry.name,
                       .description = entry.description,
                       .created_at = entry.created_at < 1 ? 0
                                                          : static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                                entry.created_at,
                                                                static_cast<std::uint64_t>(
                                                                    std::numeric_limits<std::int64_t>::max()))),
                       .creator_peer_id = {},
                       .creator_name = {},
                       .avatar_cid = {},
                       .tags = {},
                       .created_at_ns = 0,
                       .name_at_creation = {}};
  if (auto applied = apply_group_record(service, entry.id, record, key, false, run.notes); !applied) {
    return tl::unexpected(applied.error());
  }
  return true;
}

void apply_group_entry(LegacyRun& run, const core::GroupEntry& entry, const std::set<std::string, std::less<>>& left) {
  // Checked first, because the id goes into account-state keys and store lookups from here on.
  if (entry.key.size() != 32 || !is_hex32_either_case(entry.id)) {
    spdlog::warn("[ACCT] lista vieja: un grupo mal formado se omite");
    ++run.summary.malformed;
    return;
  }
  // The setting and the account state are separate sources for a departure, and either one keeps
  // the group from being installed again.
  if (left.contains(entry.id) || legacy_group_dropped(*run.service, entry.id)) {
    ++run.summary.skipped_groups;
    return;
  }
  auto installed = install_legacy_group(run, entry);
  if (!installed) {
    spdlog::warn("[ACCT] lista vieja: no se pudo instalar el grupo {}: {}", short_id(entry.id), installed.error().message);
    ++run.summary.to_retry;
  } else if (*installed) {
    ++run.summary.new_groups;
    run.changed_keys.push_back(core::acct_family_key(core::acct_prefix::group, entry.id));
  } else {
    ++run.summary.skipped_groups;
  }
}

// Checks the entry's form, then its token against its number, and only then goes to the store.
void apply_link_entry(LegacyRun& run, const core::LinkTokenEntry& entry) {
  PchatService& service = *run.service;
  if (entry.token.size() != 16 || (entry.kind != 1 && entry.kind != 2)) {
    spdlog::warn("[ACCT] lista vieja: un enlace mal formado se omite");
    ++run.summary.malformed;
    return;
  }
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  // The token follows from the account's secret and the link's number, so it is computed again
  // here. An entry whose token and number do not belong together is refused.
  const LinkToken token = link_token_for_number(secret, entry.n);
  // The form with four iterators compares the lengths as well as the bytes.
  if (!std::equal(token.begin(), token.end(), entry.token.begin(), entry.token.end())) {
    spdlog::warn("[ACCT] lista vieja: un enlace que no corresponde a su número se omite");
    ++run.summary.malformed;
    return;
  }
  // Read before the save, since afterwards a new link could no longer be told from an updated one.
  auto existing = core::get_chat_link(*service.env().host_store(), token);
  if (!existing) {
    spdlog::warn("[ACCT] lista vieja: no se pudo leer un enlace: {}", existing.error().message);
    ++run.summary.to_retry;
    return;
  }
  // Zero stays zero, and a time too large for a signed 64-bit value is held at the maximum.
  const auto time_or_zero = [](std::uint64_t at) {
    return at < 1 ? std::int64_t{0}
                  : static_cast<std::int64_t>(
                        std::min<std::uint64_t>(at, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  };
  const core::ChatLinkV1 link{.n = entry.n,
                              .kind = entry.kind,
                              .created_at = time_or_zero(entry.created_at),
                              .expires_at = time_or_zero(entry.expires_at),
                              .used = entry.used,
                              .revoked = entry.revoked};
  auto saved = store_link_record(service, token, link, run.notes);
  if (!saved) {
    spdlog::warn("[ACCT] lista vieja: no se pudo guardar un enlace: {}", saved.error().message);
    ++run.summary.to_retry;
    return;
  }
  // False without an error means there is nothing to report, so no counter moves and no key is
  // claimed.
  if (!*saved) return;
  if (*existing) {
    ++run.summary.updated_links;
  } else {
    ++run.summary.new_links;
    run.changed_keys.push_back(core::link_key(token));
  }
}

// The call reports whether the epoch was really raised. Only then is the flag set, which later
// makes the migration publish a new delivery record.
void apply_index_settings_epoch(LegacyRun& run, std::uint32_t epoch) {
  auto raised = raise_inbox_epoch(*run.service, epoch, run.notes);
  if (!raised) {
    spdlog::warn("[ACCT] lista vieja: {}", raised.error().message);
    ++run.summary.to_retry;
  } else if (*raised) {
    run.summary.epoch_raised = true;
    run.changed_keys.emplace_back(core::acct_key::inbox_epoch);
  }
}

void apply_index_request_switch(LegacyRun& run, bool allowed) {
  // Any record of the switch, even a deletion, is a later choice of the user than the index.
  if (run.service->account_replica().record(core::acct_key::allow_from_groups)) return;
  auto changed = set_request_switch(*run.service, allowed, run.notes);
  if (!changed) {
    spdlog::warn("[ACCT] lista vieja: {}", changed.error().message);
    ++run.summary.to_retry;
  } else if (*changed) {
    run.summary.allow_changed = true;
    run.changed_keys.emplace_back(core::acct_key::allow_from_groups);
  }
}

// Gives the runtime one turn. The first poll wakes its own task and returns pending, the second
// returns ready; without that wake nothing would schedule the second poll.
p2p::BoxFuture<void> legacy_index_yield() {
  return p2p::make_future<void>([yielded = false](p2p::Context& cx) mutable -> p2p::Poll<void> {
    if (yielded) return p2p::ready;
    yielded = true;
    cx.waker().wake();
    return p2p::pending;
  });
}

}  // namespace

// Sums the counters and keeps a flag once either side has it. Entries are not matched across
// summaries: a group skipped in two copies of the index counts as 2.
LegacyIndexSummary& LegacyIndexSummary::operator+=(const LegacyIndexSummary& other) {
  new_chats += other.new_chats;
  updated_chats += other.updated_chats;
  new_groups += other.new_groups;
  skipped_groups += other.skipped_groups;
  new_blocks += other.new_blocks;
  new_links += other.new_links;
  updated_links += other.updated_links;
  malformed += other.malformed;
  to_retry += other.to_retry;
  allow_changed = allow_changed || other.allow_changed;
  epoch_raised = epoch_raised || other.epoch_raised;
  return *this;
}

p2p::Task<LegacyIndexSummary> apply_legacy_index(std::shared_ptr<PchatService> service, core::IndexV1 index) {
  auto locking = service->account_state_lock().lock();
  // The guard lives until the coroutine ends, so the lock stays held across the yields below as
  // well.
  auto guard = co_await std::move(locking);
  LegacyRun run{.service = service, .summary = {}, .changed_keys = {}, .notes = {}};
  apply_index_settings_epoch(run, index.inbox_epoch);

  std::size_t entry_number = 0;
  // The count runs on through all four lists. With 40 blocked people and 30 chats, the first yield
  // comes before the 24th chat, which is entry 64.
  const auto before_entry = [&entry_number] { return ++entry_number % kLegacyYieldEvery == 0; };
  for (const auto& entry : index.blocked) {
    if (before_entry()) co_await legacy_index_yield();
    apply_blocked_entry(run, entry);
  }
  for (const auto& entry : index.chats) {
    if (before_entry()) co_await legacy_index_yield();
    if (!apply_chat_entry(run, entry)) {
      spdlog::warn("[ACCT] lista vieja: un chat mal formado o que choca con otro se omite");
      ++run.summary.malformed;
    }
  }
  // Loaded once for all groups, so the setting is not parsed again for each entry.
  const auto left = load_left_groups(*service);
  for (const auto& entry : index.groups) {
    if (before_entry()) co_await legacy_index_yield();
    apply_group_entry(run, entry, left);
  }
  for (const auto& entry : index.link_tokens) {
    if (before_entry()) co_await legacy_index_yield();
    apply_link_entry(run, entry);
  }
  apply_index_request_switch(run, index.allow_from_groups);

  // Needs the complete key list, so it follows the last step that can add a key. Claiming takes
  // these keys out of the foreign ones, which are kept out of the account state.
  core::claim_foreign_keys(*service->env().host_store(), run.changed_keys);
  finish_account_apply(*service, run.notes);
  co_return run.summary;
}

}  // namespace corvetail::app::pchat
