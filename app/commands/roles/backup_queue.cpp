/*
 * Builds the backup tray's list from the store, the copy census, recent activity and what is on
 * disk. read_backup_queue gathers the records and fills the views, and backup_queue_items turns
 * them into sorted rows without touching the store or the disk. The status table drives both the
 * texts and the sort order, so moving a row in it changes the order of the tray.
 */
#include "app/commands/roles/backup_queue.hpp"

#include <algorithm>
#include <string_view>

#include "core/store/groups.hpp"
#include "core/store/vault_media_lists.hpp"

namespace corvetail::app {
namespace {

enum class BackupQueueStatus { Copying, Pending, Done, Absent };

// The statuses in the order the tray lists them, with their texts.
struct BackupQueueStatusRow {
  BackupQueueStatus status;
  std::string_view text;
};
constexpr BackupQueueStatusRow kBackupQueueStatuses[] = {
    {BackupQueueStatus::Copying, "copying"},
    {BackupQueueStatus::Pending, "pending"},
    {BackupQueueStatus::Done, "done"},
    {BackupQueueStatus::Absent, "absent"},
};

std::string_view backup_status_text(BackupQueueStatus status) {
  for (const auto& row : kBackupQueueStatuses) {
    if (row.status == status) return row.text;
  }
  return {};
}

// The rank is the row's index, so "copying" gives 0 and "absent" 3. An unknown text gives 4 and
// sorts last.
std::size_t backup_status_rank(std::string_view text) {
  for (std::size_t rank = 0; rank < std::size(kBackupQueueStatuses); ++rank) {
    if (kBackupQueueStatuses[rank].text == text) return rank;
  }
  return std::size(kBackupQueueStatuses);
}

// The record's status, none when it stays out of the list.
std::optional<BackupQueueStatus> backup_status_of(const core::OriginMediaFull& record, const BackupQueueViews& views,
                                                  std::uint32_t replicas) {
  if (replicas > 0) {
    // Holders decide first: with at least one, the disk is not consulted, and the piece is listed
    // only while its confirmation is recent.
    if (views.recent.contains(record.cid)) return BackupQueueStatus::Done;
    return std::nullopt;
  }
  // Held by no Lethe node: backed up from here while a whole copy is here; without one, nothing
  // can be pushed nor a node's copy tested, and the tray must say so, not leave it out.
  auto found = views.on_disk.find(record.cid);
  // The end check must come first, as found->second may not be read without an entry. A negative
  // stored size counts as 0 instead of turning into a huge unsigned one.
  const bool whole_here =
      found != views.on_disk.end() &&
      roles::complete_on_disk(found->second, static_cast<std::uint64_t>(std::max<std::int64_t>(record.size, 0)));
  if (!whole_here) return BackupQueueStatus::Absent;
  return views.active.contains(record.cid) ? BackupQueueStatus::Copying : BackupQueueStatus::Pending;
}

// The sent media, then the Baúl's own files not sent as well: a file that went into a group
// too is listed once, with its group.
tl::expected<std::vector<core::OriginMediaFull>, std::string> own_piece_records(const roles::PieceSources& sources) {
  auto records = core::list_origin_media_full(*sources.store, sources.own_peer);
  if (!records) return tl::unexpected(records.error().message);
  auto vault = core::list_own_vault_files(*sources.store);
  if (!vault) return tl::unexpected(vault.error().message);
  std::set<std::string> sent;
  for (const auto& record : *records) sent.insert(record.cid);
  for (auto& file : *vault) {
    if (sent.contains(file.cid)) continue;
    // The last field is the group id; a Baúl file has none.
    records->push_back({std::move(file.cid), std::move(file.mime_type), file.size, std::move(file.filename), ""});
  }
  return std::move(*records);
}

}  // namespace

std::vector<BackupQueueItem> backup_queue_items(const std::vector<core::OriginMediaFull>& records,
                                                const BackupQueueViews& views) {
  std::vector<BackupQueueItem> items;
  for (const auto& record : records) {
    const auto counted = views.replicas.find(record.cid);
    const std::uint32_t replicas = counted == views.replicas.end() ? 0 : counted->second;
    const auto status = backup_status_of(record, views, replicas);
    if (!status) continue;
    const auto group = views.group_names.find(record.group_id);
    items.push_back({record.cid, record.filename, record.media_type,
                     static_cast<std::uint64_t>(std::max<std::int64_t>(record.size, 0)), record.group_id,
                     group == views.group_names.end() ? std::string() : group->second,
                     *status == BackupQueueStatus::Done ? replicas : 0, std::string(backup_status_text(*status))});
  }
  // The sort must be stable to keep the store order within a status: done, pending A, copying,
  // pending B becomes copying, pending A, pending B, done.
  std::stable_sort(items.begin(), items.end(), [](const BackupQueueItem& a, const BackupQueueItem& b) {
    return backup_status_rank(a.status) < backup_status_rank(b.status);
  });
  return items;
}

tl::expected<std::vector<BackupQueueItem>, std::string> read_backup_queue(const AppState& state,
                                                                          const roles::PieceSources& sources) {
  using namespace std::chrono_literals;
  auto& store = *sources.store;
  auto records = own_piece_records(sources);
  if (!records) return tl::unexpected(records.error());
  // With no records there is nothing to show, so the census, the marks and the disk are left
  // alone.
  if (records->empty()) return std::vector<BackupQueueItem>{};
  BackupQueueViews views;
  std::set<std::string> cids;
  for (const auto& record : *records) cids.insert(record.cid);
  views.replicas = state.confirmed_copies->holder_counts(cids);
  const auto now = state.timers->now();
  views.recent = state.replication.recent_backup_events->within(20s, now);
  // A piece with no holder that was pushed 25 s ago is active and, if whole here, shows "copying";
  // at 31 s its mark is dropped and it shows "pending", unless a recent confirmation keeps it
  // active.
  views.active = views.recent;
  views.active.merge(state.replication.push_started_at->drop_stale(30s, now));
  auto& presence = *state.replication.presence;
  for (const auto& cid : cids) {
    // This must run before bytes_on_disk is read below, or a piece not looked at yet would show as
    // "absent". Pieces with a holder are skipped because their status does not depend on the disk.
    if (!views.replicas.contains(cid) && !presence.last_check(cid)) roles::recheck_own_piece(sources, presence, cid, now);
  }
  views.on_disk = presence.bytes_on_disk();
  // Failing to load the groups does not fail the queue; the rows then just carry no group name.
  if (auto groups = core::load_groups(store)) {
    for (const auto& group : *groups) views.group_names.emplace(group.id, group.name);
  }
  return backup_queue_items(*records, views);
}

}  // namespace corvetail::app
