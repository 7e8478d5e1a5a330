#pragma once
// The public group directory as this node knows it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/group.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// A name generated for a group known only by its id: it begins "grupo_" or "group_" and is
/// shorter than 20 bytes.
bool is_placeholder_group_name(std::string_view name);

/// A placeholder name never overwrites an entry. A proper name updates the entry, except that the
/// first known creator (with that creator's name and what came to prove it) stays, unless the
/// entry proves its creator (core/groups/group_creator.hpp) and the listed one proves none; a
/// proven creator's name changes only with an entry that proves it too; an entry that proves its
/// creator is dated by the instant its id proves; and the member count never decreases.
Result<void> upsert_directory_group(SqliteStore& store, const Group& group);

Result<std::vector<Group>> list_directory_groups(SqliteStore& store);
Result<std::int64_t> count_directory_groups(SqliteStore& store);
Result<std::optional<Group>> get_directory_group(SqliteStore& store, std::string_view id);

/// Replaces placeholder names with proper ones between `directory` and `groups`, both ways.
/// The number of rows changed.
Result<std::int64_t> repair_directory_names(SqliteStore& store);

struct DirectoryMediaStats {
  std::uint32_t photo_count = 0;
  std::uint32_t video_count = 0;
  std::uint32_t media_new_7d = 0;
  bool operator==(const DirectoryMediaStats&) const = default;
};
/// Per directory group; a count outside the unsigned 32-bit range fails the read.
Result<std::map<std::string, DirectoryMediaStats>> list_directory_media_stats(SqliteStore& store);

/// The body of a directory answer: each group's encoding after its length as a 4-byte big-endian
/// integer, nothing in front and nothing after.
Bytes encode_group_list(const std::vector<Group>& groups);

}  // namespace corvetail::core
