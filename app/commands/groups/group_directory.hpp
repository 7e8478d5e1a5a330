#pragma once
// The public directory as the listing commands show it: every directory row becomes one entry
// with the node's own view of it (joined or not, media new to the user), then searches filter
// that list in place, pages cut it, and the trending list ranks it by new media.
//
// "New media" of an entry: for a group the node holds (joined, or with media stored locally) it
// is what the directory knows beyond what is stored here (photos + videos - local media, never
// below 0); for any other group it is the directory's count of the last seven days.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/group_records.hpp"
#include "core/records/group.hpp"
#include "core/store/group_media.hpp"
#include "core/store/groups_directory.hpp"

namespace corvetail::app {

/// What the entries are built from. The two maps may be empty (their reads failed).
struct DirectorySources {
  std::vector<core::Group> rows;
  std::set<std::string, std::less<>> joined;
  std::map<std::string, core::DirectoryMediaStats> stats;
  std::map<std::string, core::GroupMediaCounts> local_media;
};

/// Reads the directory rows and the joined groups (either failure is the store's text), then
/// the two maps, whose failures leave them empty.
tl::expected<DirectorySources, std::string> read_directory_sources(core::SqliteStore& store);

/// One entry per row, in the store's order.
std::vector<DirectoryGroup> directory_entries(const DirectorySources& sources);

/// The entries, newest first (equal creation times keep the store's order).
std::vector<DirectoryGroup> collect_directory_groups(const DirectorySources& sources);

/// Keeps, in order, the entries the query and the tag select. Both are lower-cased here; an
/// empty query selects all, and so do an empty tag and "todos" in any letter case.
void filter_directory(std::vector<DirectoryGroup>& groups, std::string_view query, std::string_view tag);

struct DirectoryPage {
  std::vector<DirectoryGroup> groups;
  std::uint64_t total = 0;
  bool has_more = false;
  std::uint64_t nerve_page_size = 0;
};

/// Entries `offset` onwards, 20 when `limit` is 0, else at most `min(limit, 100)`.
DirectoryPage directory_page(std::vector<DirectoryGroup> groups, std::uint64_t offset, std::uint64_t limit);

/// Most new media first, then most members, else the store's order; 10 entries when `limit` is
/// 0, else at most `min(limit, 50)`.
std::vector<TrendingGroup> trending_groups(const DirectorySources& sources, std::uint64_t limit);

void write_value(JsonWriter& writer, const DirectoryPage& page);

}  // namespace corvetail::app
