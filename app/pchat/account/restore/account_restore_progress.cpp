#include "app/pchat/account/restore/account_restore_progress.hpp"

#include <limits>
#include <tuple>

#include "app/pchat/account/sync/account_sync_settings.hpp"
#include "core/account_state/acct_values.hpp"

namespace corvetail::app::pchat {
namespace {

void bump(std::uint32_t& count) {
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
}

bool restore_hex32(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool restore_file_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// The keys under `prefix`, in order.
template <class F>
void each_under(const core::AcctMap& map, std::string_view prefix, F&& f) {
  for (auto it = map.records.lower_bound(prefix); it != map.records.end() && it->first.starts_with(prefix); ++it) {
    f(std::string_view(it->first).substr(prefix.size()), it->second);
  }
}

void count_groups(const core::AcctMap& map, const core::AccountLists& lists, AcctProgress& progress) {
  each_under(map, "grp/", [&](std::string_view id, const core::AcctRecord& record) {
    if (!restore_hex32(id) || lists.chat_flags.contains(std::string(id)) || record.deleted()) return;
    const auto group = core::decode_group_v1(*record.value);
    if (!group || group->state != core::kGroupMember) return;
    // A leave marker written after the member record hides it; a deleted marker does not.
    if (const auto left = map.records.find("left/" + std::string(id));
        left != map.records.end() && !left->second.deleted() &&
        std::tie(left->second.lamport, left->second.device) > std::tie(record.lamport, record.device)) {
      return;
    }
    const auto held = lists.keyed_groups.find(std::string(id));
    const auto key = map.records.find("gkey/" + std::string(id));
    const bool key_in_state = key != map.records.end() && !key->second.deleted() && key->second.value->size() == 36;
    if (held == lists.keyed_groups.end() && !key_in_state) {
      bump(progress.groups_without_key);
      return;
    }
    bump(progress.groups);
    if (held == lists.keyed_groups.end()) return;
    if (held->second.in_groups) bump(progress.groups_with_row);
    if (held->second.is_archived) bump(progress.groups_archived);
    if (held->second.has_messages) bump(progress.groups_with_messages);
  });
}

void count_chats(const core::AcctMap& map, const core::AccountLists& lists, AcctProgress& progress) {
  each_under(map, "chat/", [&](std::string_view id, const core::AcctRecord& record) {
    if (!restore_hex32(id) || record.deleted() || !core::decode_chat(*record.value)) return;
    bump(progress.chats);
    const auto here = lists.chat_flags.find(std::string(id));
    if (here == lists.chat_flags.end()) return;
    const bool blocked = here->second;
    if (blocked || !lists.preview_ids.contains(std::string(id))) {
      bump(progress.chats_here);
    } else {
      bump(progress.chats_previewed);
    }
  });
}

void count_vault(const core::AcctMap& map, const core::AccountLists& lists, VaultCountCache& cache,
                 AcctProgress& progress) {
  each_under(map, "vault/file/", [&](std::string_view cid, const core::AcctRecord& record) {
    if (!restore_file_id(cid) || record.deleted()) return;
    if (const auto here = lists.vault_files.find(std::string(cid)); here != lists.vault_files.end()) {
      bump(progress.vault_files);
      bump(progress.vault_files_here);
      if (here->second) bump(progress.vault_thumbs_here);
      return;
    }
    auto cached = cache.entries.find(cid);
    if (cached == cache.entries.end() || cached->second.lamport != record.lamport ||
        cached->second.device != record.device) {
      const auto file = core::decode_vault_file(*record.value);
      cached = cache.entries.insert_or_assign(std::string(cid), VaultCountCache::Entry{record.lamport, record.device,
                                                                                        file && !file->derived})
                   .first;
    }
    if (cached->second.counts) bump(progress.vault_files);
  });
}

}  // namespace

Result<AcctProgress> count_account_contents(core::AccountReplicaSlot& replica, const core::AccountLists& lists,
                                            VaultCountCache& cache) {
  AcctProgress progress;
  auto counted = replica.read_map([&](const core::AcctMap& map) {
    count_groups(map, lists, progress);
    count_chats(map, lists, progress);
    progress.chats_pending = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(lists.pending_chats, std::numeric_limits<std::uint32_t>::max()));
    count_vault(map, lists, cache, progress);
  });
  if (!counted) return tl::unexpected(counted.error());
  return progress;
}

Result<AcctProgress> account_restore_progress(PchatService& service, core::AccountReplicaSlot& replica,
                                              VaultCountCache& cache) {
  auto lists = core::collect_account_lists(*service.env().host_store());
  if (!lists) return tl::unexpected(lists.error());
  Result<AcctProgress> progress = [&] {
    std::lock_guard lock(cache.mutex);
    return count_account_contents(replica, *lists, cache);
  }();
  if (!progress) return progress;
  progress->fresh_at = read_fresh_at(service);
  const std::uint64_t synced = acct_config_u64(service, "acct:synced_at");
  progress->synced_at = synced > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                            ? 0
                            : static_cast<std::int64_t>(synced);
  progress->root_seen = acct_config_u64(service, "acct:root_seen");
  if (auto error = service.config_get("acct:error"); error && !error->empty()) progress->error = std::move(*error);
  return progress;
}

}  // namespace corvetail::app::pchat
