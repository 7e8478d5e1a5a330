/*
 * Builds the group list by reading most figures in bulk and then joining them to each record by
 * group id. The bulk pass also creates and advances the read markers, so building the list writes
 * to the store and its steps must keep their order. The join then runs under the unseen-media
 * tally's lock and combines each record with the bulk figures, its own statistics and what the
 * tally holds. A missing figure becomes zero or empty, so one failed lookup does not drop a group
 * from the list.
 */
#include "app/commands/groups/group_summaries.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "core/groups/group_creator.hpp"
#include "core/store/group_media.hpp"
#include "core/store/groups_overview.hpp"
#include "core/store/groups_stats.hpp"
#include "core/store/read_markers.hpp"
#include "core/store/unread_media.hpp"

namespace corvetail::app {
namespace {

// Clamps instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a bare cast would give
// 705,032,704.
std::uint32_t saturated(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// A missing key yields a zero or empty value, and the map is left unchanged, which indexing with
// brackets would not allow on a const map.
template <class Map>
typename Map::mapped_type value_in(const Map& map, const std::string& key) {
  auto found = map.find(key);
  return found == map.end() ? typename Map::mapped_type{} : found->second;
}

// Discards the error, so a failed lookup looks the same as one that found nothing.
template <class T>
T or_empty(Result<T> looked_up) {
  return looked_up ? std::move(*looked_up) : T{};
}

/// Everything read from the store for the whole list at once.
struct StoreFigures {
  // The maps are keyed by group id. For the markers absence has a meaning of its own: the group
  // then shows nothing unread.
  std::map<std::string, core::GroupMediaCounts> media;
  std::map<std::string, std::uint64_t> senders;
  std::map<std::string, core::GroupPreview> previews;
  std::map<std::string, std::uint64_t> unread;
  std::map<std::string, std::uint64_t> unread_media;
  core::ReadMarkers markers;
};

StoreFigures read_store_figures(core::SqliteStore& store, ByteView own_peer_id) {
  StoreFigures figures;
  figures.media = or_empty(core::list_group_media_counts(store));
  figures.senders = or_empty(core::count_group_senders(store));
  // Markers are made and moved before anything unread is counted against them.
  (void)core::ensure_read_cursors(store);
  (void)core::advance_read_markers(store, own_peer_id);
  figures.previews = or_empty(core::list_group_previews(store));
  figures.unread = or_empty(core::count_unread_since_read(store, own_peer_id));
  figures.unread_media = or_empty(core::count_unread_media_since_read(store, own_peer_id));
  // Read after the markers were made and moved, so unseen_media compares the tally with the same
  // markers the unread counts used.
  figures.markers = or_empty(core::get_read_ts(store));
  return figures;
}

void fill_last_message(GroupSummary& summary, const core::GroupPreview& preview, ByteView own_peer_id) {
  summary.last_msg_at = preview.timestamp;
  summary.last_msg_sender = preview.sender_name;
  summary.last_msg_text = preview.text;
  summary.last_msg_media = preview.media_type;
  summary.last_msg_own = std::ranges::equal(preview.sender_peer_id, own_peer_id);
}

/// Unread media: the store's count, or the peers' tally when it is not older than the marker.
/// A group without an integer marker counts nothing unread.
std::uint64_t unseen_media(const StoreFigures& figures, const MediaUnseenTally& tally, const std::string& id) {
  // Example: with the marker at 100 and 1 unread item in the store, a tally of 3 taken at 120
  // gives 3, while one taken at 90 is stale and leaves 1.
  auto marker = figures.markers.find(id);
  if (marker == figures.markers.end()) return 0;
  std::uint64_t told = 0;
  if (auto entry = tally.find(id); entry != tally.end() && entry->second.reference_time >= marker->second) {
    told = entry->second.count;
  }
  // The larger of the two is taken, not the sum, because both may count the same items.
  return std::max(value_in(figures.unread_media, id), told);
}

GroupSummary summarize(core::SqliteStore& store, const core::Group& group, const StoreFigures& figures,
                       const MediaUnseenTally& tally, ByteView own_peer_id,
                       const std::optional<std::string>& open_group) {
  GroupSummary summary;
  summary.id = group.id;
  summary.name = group.name;
  summary.description = group.description;
  // Unlike the bulk figures, this is one store read per group; a failure leaves both the message
  // count and the size at zero.
  const core::GroupStats stats = core::get_group_stats(store, group.id).value_or(core::GroupStats{});
  summary.message_count = stats.message_count;
  summary.total_size = stats.total_size;
  summary.is_current = open_group == group.id;
  // Only a creator the record proves counts, not a merely named one. The emptiness test is needed
  // because two empty ranges compare equal, so an unknown own id would match an unproven creator.
  summary.is_creator =
      !own_peer_id.empty() && std::ranges::equal(core::proven_creator(group, own_peer_id), own_peer_id);
  // The recorded count can lag behind, so the number of senders serves as a floor: 3 recorded and
  // 7 senders give 7.
  summary.member_count = saturated(std::max<std::uint64_t>(group.member_count, value_in(figures.senders, group.id)));
  const core::GroupMediaCounts media = value_in(figures.media, group.id);
  summary.photo_count = saturated(media.images);
  summary.video_count = saturated(media.videos);
  summary.creator_name = group.creator_name;
  summary.created_at = group.created_at;
  summary.tags = group.tags;
  if (auto preview = figures.previews.find(group.id); preview != figures.previews.end()) {
    fill_last_message(summary, preview->second, own_peer_id);
  }
  if (figures.markers.contains(group.id)) summary.unread_count = saturated(value_in(figures.unread, group.id));
  summary.media_unseen = saturated(unseen_media(figures, tally, group.id));
  return summary;
}

}  // namespace

// The bulk reads are done before the tally's lock is taken, which keeps them out of the locked
// section. The callback fills a local vector by reference, so it must have run by the time
// with_media_unseen returns.
std::vector<GroupSummary> build_group_summaries(core::SqliteStore& store, ByteView own_peer_id,
                                                const std::optional<std::string>& open_group,
                                                const GroupParts& groups, const std::vector<core::Group>& records) {
  const StoreFigures figures = read_store_figures(store, own_peer_id);
  std::vector<GroupSummary> summaries;
  summaries.reserve(records.size());
  groups.with_media_unseen([&](const MediaUnseenTally& tally) {
    for (const core::Group& group : records) {
      summaries.push_back(summarize(store, group, figures, tally, own_peer_id, open_group));
    }
  });
  return summaries;
}

}  // namespace corvetail::app
