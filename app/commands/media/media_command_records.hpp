#pragma once
// The structured answers and event payloads of the media commands, each written in its fixed
// field order with no field left out: the storage breakdown, the downloads overview, the media
// health map and the progress of a storage clean-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/partial/partial_listing.hpp"
#include "app/records/storage_records.hpp"
#include "app/records/transfer_records.hpp"
#include "app/state/media/storage_cleaning.hpp"

namespace corvetail::app {

/// `get_media_storage_breakdown`: the files a clean-up of everything removes (each once; private
/// chats count in the totals but have no group entry), then what every clean-up leaves, the
/// number of the offer a clean-up takes to remove what these figures count, and the clean-up
/// running now or the last one to end.
struct StorageBreakdown {
  std::uint64_t total_bytes = 0;
  std::uint64_t total_files = 0;
  std::vector<StorageGroupUsage> groups;  // `total_groups` is their number
  /// Own files no other holder is known to have.
  std::uint64_t kept_own_files = 0;
  std::uint64_t kept_own_bytes = 0;
  /// Those files, each once: what a clean-up's offer to delete them too may still name.
  std::vector<KeptOwnFile> kept_own;
  /// Thumbnails, the vault's own files and whatever else the clean-ups leave.
  std::uint64_t other_files = 0;
  std::uint64_t other_bytes = 0;
  /// What `delete_group_media` and `delete_all_media` are given back (StorageOffers).
  std::uint64_t offer = 0;
  /// Written as its report and its age in whole milliseconds.
  std::optional<StorageCleaning::Seen> cleaning;
};

/// `get_downloads_overview`; "downloads-snapshot" carries its first three fields.
struct DownloadsOverview {
  std::vector<ActiveDownload> active;
  std::uint64_t express_queued = 0;
  std::uint64_t background_queued = 0;
  std::vector<downloads::PartialDownload> partials;
  bool prefetch_enabled = true;
};

/// One value of `get_health_data`.
struct MediaHealthFigures {
  std::uint64_t replicas = 0;
  bool includes_self = false;
  std::uint64_t nerve_count = 0;
};

/// "critical" (0 replicas), "risk" (1–2), "ok" (3–4) or "healthy" (5 or more), with its colour.
std::pair<std::string_view, std::string_view> health_status(std::uint64_t replicas);

void write_value(JsonWriter& writer, const StorageBreakdown& breakdown);
void write_value(JsonWriter& writer, const DownloadsOverview& overview);
void write_value(JsonWriter& writer, const MediaHealthFigures& health);

}  // namespace corvetail::app
