/*
 * Settles who owns a row in two steps: table_kind says by which rule a table's rows are divided,
 * and the mask functions turn the owner bits found for one id into the accounts that receive it.
 * The mask functions end in effective_mask or in the default account's bit, so their result is
 * never empty and no id is dropped for want of an owner. The classification is only read here and
 * the table list is constant, so the functions share no changing state.
 */
#include "core/account_split/split_model.hpp"

#include <algorithm>
#include <array>

namespace corvetail::core {
namespace {

struct KnownTable {
  std::string_view name;
  TableTreatment treatment;
};

// The column views given here point at string literals, which live as long as the program, so a
// treatment can be copied and kept freely.
constexpr TableTreatment by_conversation(std::string_view column) { return {TableKind::ByConversation, column}; }
constexpr TableTreatment of_kind(TableKind kind) { return {kind, {}}; }

// Follows the store's schema: a table the schema gains without an entry here makes every split
// of such a database refuse it, rather than guess who owns its rows.
constexpr auto kKnownTables = std::to_array<KnownTable>({
    {"groups", by_conversation("id")},
    {"messages", by_conversation("group_id")},
    {"group_keys", by_conversation("group_id")},
    {"key_events", by_conversation("group_id")},
    {"group_stats", by_conversation("group_id")},
    {"group_sync_state", by_conversation("group_id")},
    {"group_members", by_conversation("group_id")},
    {"group_key_proofs", by_conversation("group_id")},
    {"member_leaves", by_conversation("group_id")},
    {"group_deletions", by_conversation("group_id")},
    {"group_gone_notices", by_conversation("group_id")},
    {"archived_groups", by_conversation("group_id")},
    {"hist_known_absent", by_conversation("group_id")},
    {"hist_excess", by_conversation("group_id")},
    {"hist_excess_pairs", by_conversation("group_id")},
    {"reputation", by_conversation("group_id")},
    {"reports", by_conversation("group_id")},
    {"likes", by_conversation("group_id")},
    {"tombstones", by_conversation("group_id")},
    {"message_deletions", by_conversation("group_id")},
    {"nerve_outbox", by_conversation("group_id")},
    {"live_outbox", by_conversation("group_id")},
    {"live_given_up", by_conversation("group_id")},
    {"message_contenders", by_conversation("group_id")},
    {"composer_drafts", by_conversation("group_id")},
    {"sent_texts", by_conversation("group_id")},
    {"direct_chats", by_conversation("chat_id")},
    {"shared_files", of_kind(TableKind::VaultFiles)},
    {"shared_albums", of_kind(TableKind::VaultAlbums)},
    {"shared_file_albums", of_kind(TableKind::VaultAlbumFiles)},
    {"saved_invitations", of_kind(TableKind::SavedInvitations)},
    {"chat_blocked", of_kind(TableKind::BlockedPeers)},
    {"chat_links", of_kind(TableKind::ChatLinks)},
    {"chat_requests", of_kind(TableKind::ChatRequests)},
    {"media_keys", {TableKind::ByMedia, "cid"}},
    {"media_index", {TableKind::ByMedia, "cid"}},
    {"media_hls", {TableKind::ByMedia, "media_cid"}},
    {"kept_from_background", {TableKind::ByMedia, "cid"}},
    {"config", of_kind(TableKind::Config)},
    {"acct_state", of_kind(TableKind::AccountState)},
    {"acct_changes", of_kind(TableKind::AccountState)},
    {"acct_inflight", of_kind(TableKind::AccountState)},
    {"acct_apply_pending", of_kind(TableKind::AccountState)},
    {"pchat_outbox", of_kind(TableKind::AccountState)},
    {"directory", of_kind(TableKind::Shared)},
    {"directory_media_stats", of_kind(TableKind::Shared)},
    {"blocked_hashes", of_kind(TableKind::Shared)},
    {"peers", of_kind(TableKind::DeviceOnly)},
    {"thumb_misses", of_kind(TableKind::DeviceOnly)},
    {"global_reputation", of_kind(TableKind::DeviceOnly)},
    {"blocked_events", of_kind(TableKind::DeviceOnly)},
    {"notices", of_kind(TableKind::DeviceOnly)},
    {"compliance_log", of_kind(TableKind::DeviceOnly)},
    {"nerve_client_backfill", of_kind(TableKind::DeviceOnly)},
    {"lethe_fragments", of_kind(TableKind::DeviceOnly)},
    {"lethe_confirmations", of_kind(TableKind::DeviceOnly)},
    {"lethe_retractions", of_kind(TableKind::DeviceOnly)},
    {"power_samples", of_kind(TableKind::DeviceOnly)},
    {"inbox_items", of_kind(TableKind::DeviceOnly)},
    {"inbox_delivery", of_kind(TableKind::DeviceOnly)},
    {"inbox_index", of_kind(TableKind::DeviceOnly)},
    {"inbox_index_seen", of_kind(TableKind::DeviceOnly)},
    {"contact_slots", of_kind(TableKind::DeviceOnly)},
    {"album_card_changes", of_kind(TableKind::DeviceOnly)},
    {"acct_foreign", of_kind(TableKind::ForeignMarks)},
});

}  // namespace

// With default_account 1, a stored mask of 0 gives binary 10, bit 0 alone stays 01, and bit 0
// together with bit 63 gives 11. The unknown flag thus adds the default account beside the known
// owners instead of replacing them, and bit 63 itself is stripped so that callers can test account
// bits directly.
AccountMask effective_mask(const SplitClassification& split, AccountMask stored) {
  const AccountMask accounts = stored & ~kUnknownOwner;
  if (accounts == 0 || (stored & kUnknownOwner) != 0) return accounts | account_bit(split.default_account);
  return accounts;
}

AccountMask conversation_mask(const SplitClassification& split, std::string_view id) {
  // The map is keyed by std::string and its default hash takes no string_view, so the view is
  // copied for the lookup.
  return effective_mask_in(split, split.conversations, std::string(id));
}

AccountMask file_mask(const SplitClassification& split, std::string_view cid) {
  return effective_mask_in(split, split.vault_files, std::string(cid));
}

std::vector<std::string> ids_for_account(const SplitClassification& split, std::size_t index) {
  std::vector<std::string> ids;
  for (const auto& [cid, mask] : split.media) {
    // An id with several owners appears in the list of each of them. Testing the raw mask instead
    // would leave an id with no account bit out of every list.
    if ((effective_mask(split, mask) & account_bit(index)) != 0) ids.push_back(cid);
  }
  // The map is unordered, so without the sort the same content could be listed in a different
  // order from one run to the next.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<TableTreatment> table_kind(std::string_view name) {
  // The prefix is tested first, so names such as sqlite_sequence need no entry in the list.
  if (name.starts_with("sqlite_")) return of_kind(TableKind::Internal);
  const auto found = std::find_if(kKnownTables.begin(), kKnownTables.end(),
                                  [&](const KnownTable& table) { return table.name == name; });
  // There is no fallback kind: giving nothing lets required_table_kind turn the name into an
  // error.
  if (found == kKnownTables.end()) return std::nullopt;
  return found->treatment;
}

Result<TableTreatment> required_table_kind(std::string_view name) {
  if (auto treatment = table_kind(name)) return *treatment;
  return fail("tabla desconocida " + std::string(name));
}

}  // namespace corvetail::core
