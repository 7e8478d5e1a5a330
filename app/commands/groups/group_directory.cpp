/*
 * Turns one reading of the store into the lists the directory commands answer.
 * read_directory_sources does all the store access; everything after it works in memory on that
 * snapshot. Entries are built from the rows, then either sorted by age, filtered and cut into a
 * page, or ranked and cut for the trending list. Filtering has to come before directory_page,
 * because the page's total is the size of the list it is given.
 */
#include "app/commands/groups/group_directory.hpp"

#include <algorithm>
#include <limits>

#include "app/records/group_lists.hpp"
#include "core/identity/unicode_text.hpp"
#include "core/store/groups.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint64_t kDefaultPage = 20;
constexpr std::uint64_t kLargestPage = 100;
constexpr std::uint64_t kDefaultTrending = 10;
constexpr std::uint64_t kMostTrending = 50;

// A limit of 0 stands for "not given". For pages, 0 gives 20, 7 gives 7 and 500 gives 100.
std::uint64_t bounded(std::uint64_t asked, std::uint64_t when_zero, std::uint64_t largest) {
  return asked == 0 ? when_zero : std::min(asked, largest);
}

// With 12 photos and 3 videos listed and 10 items stored here, 5 are new. A joined group with
// nothing stored counts its whole listing as new.
std::uint32_t media_new_of(const DirectorySources& sources, const std::string& id, const core::DirectoryMediaStats& stats) {
  std::uint64_t local = 0;
  if (auto found = sources.local_media.find(id); found != sources.local_media.end()) {
    local = found->second.images + found->second.videos;
  }
  // Stored media alone is enough, so a group that is no longer joined but still has files here is
  // compared with them too.
  const bool held_here = local > 0 || sources.joined.contains(id);
  if (!held_here) return stats.media_new_7d;
  const std::uint64_t listed = std::uint64_t{stats.photo_count} + stats.video_count;
  // The subtraction is unsigned: 15 listed against 20 stored would wrap to a huge number instead
  // of giving 0.
  if (listed < local) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(listed - local, std::numeric_limits<std::uint32_t>::max()));
}

DirectoryGroup directory_entry(const DirectorySources& sources, const core::Group& row) {
  // Stays at its defaults for a group without a figures row.
  core::DirectoryMediaStats stats;
  if (auto found = sources.stats.find(row.id); found != sources.stats.end()) stats = found->second;
  DirectoryGroup entry;
  entry.id = row.id;
  entry.name = row.name;
  entry.description = row.description;
  entry.creator_name = row.creator_name;
  entry.created_at = row.created_at;
  entry.tags = row.tags;
  entry.member_count = row.member_count;
  entry.is_joined = sources.joined.contains(row.id);
  entry.photo_count = stats.photo_count;
  entry.video_count = stats.video_count;
  entry.media_new = media_new_of(sources, row.id, stats);
  return entry;
}

}  // namespace

tl::expected<DirectorySources, std::string> read_directory_sources(core::SqliteStore& store) {
  DirectorySources sources;
  auto joined = core::load_groups(store);
  if (!joined) return tl::unexpected(joined.error().message);
  for (core::Group& group : *joined) sources.joined.insert(std::move(group.id));
  auto rows = core::list_directory_groups(store);
  if (!rows) return tl::unexpected(rows.error().message);
  sources.rows = std::move(*rows);
  // The media figures only refine the entries: without them every count reads 0.
  if (auto stats = core::list_directory_media_stats(store)) sources.stats = std::move(*stats);
  if (auto local = core::list_group_media_counts(store)) sources.local_media = std::move(*local);
  return sources;
}

std::vector<DirectoryGroup> directory_entries(const DirectorySources& sources) {
  std::vector<DirectoryGroup> entries;
  entries.reserve(sources.rows.size());
  for (const core::Group& row : sources.rows) entries.push_back(directory_entry(sources, row));
  return entries;
}

std::vector<DirectoryGroup> collect_directory_groups(const DirectorySources& sources) {
  auto entries = directory_entries(sources);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DirectoryGroup& a, const DirectoryGroup& b) { return a.created_at > b.created_at; });
  return entries;
}

// Query and tag narrow the same list one after the other, so an entry must pass both to stay.
void filter_directory(std::vector<DirectoryGroup>& groups, std::string_view query, std::string_view tag) {
  const std::string lowered_query = core::to_lower_full(query);
  if (!lowered_query.empty()) {
    std::erase_if(groups, [&](const DirectoryGroup& group) { return !group_matches_query(group, lowered_query); });
  }
  const std::string lowered_tag = core::to_lower_full(tag);
  if (!lowered_tag.empty() && lowered_tag != "todos") retain_group_records(groups, lowered_tag);
}

// With 45 entries and limit 0, offset 20 gives 20 entries and more to come (40 < 45), while offset
// 40 gives the last 5 and no more.
DirectoryPage directory_page(std::vector<DirectoryGroup> groups, std::uint64_t offset, std::uint64_t limit) {
  DirectoryPage page;
  page.total = groups.size();
  const std::uint64_t size = bounded(limit, kDefaultPage, kLargestPage);
  // An offset at or past the end leaves an empty page with the true total. The test also keeps
  // `page.total - offset` from wrapping.
  if (offset < page.total) {
    const auto first = groups.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last = first + static_cast<std::ptrdiff_t>(std::min(size, page.total - offset));
    page.groups.assign(std::make_move_iterator(first), std::make_move_iterator(last));
  }
  page.nerve_page_size = page.groups.size();
  page.has_more = offset < page.total && offset + page.groups.size() < page.total;
  return page;
}

std::vector<TrendingGroup> trending_groups(const DirectorySources& sources, std::uint64_t limit) {
  std::vector<TrendingGroup> entries;
  entries.reserve(sources.rows.size());
  // The entries are a temporary of this loop, so each can be moved out.
  for (DirectoryGroup& entry : directory_entries(sources)) entries.push_back(TrendingGroup{std::move(entry), 0});
  // Ranking sees the complete list; cutting first would rank only the store's first rows.
  trending_order(entries);
  // The minimum with the current size means resize can only shrink: 3 rows with limit 0 stay 3 and
  // are not padded to 10.
  entries.resize(std::min<std::size_t>(entries.size(), bounded(limit, kDefaultTrending, kMostTrending)));
  return entries;
}

void write_value(JsonWriter& writer, const DirectoryPage& page) {
  writer.begin_object();
  writer.member("groups", page.groups);
  writer.member("total", page.total);
  writer.member("has_more", page.has_more);
  writer.member("nerve_page_size", page.nerve_page_size);
  writer.end_object();
}

}  // namespace corvetail::app
