/*
 * Orders and filters group lists in place or answers for one group, lower-casing the groups' own
 * texts but never the caller's query or tag.
 */
#include "app/records/group_lists.hpp"

#include <algorithm>
#include <tuple>

#include "core/identity/unicode_text.hpp"

namespace corvetail::app {

void trending_order(std::vector<TrendingGroup>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const TrendingGroup& a, const TrendingGroup& b) {
    // The operands compare with ">" for descending order: (5 new, 2 members) comes before (3, 90)
    // and after (5, 9).
    return std::tie(a.group.media_new, a.group.member_count) > std::tie(b.group.media_new, b.group.member_count);
  });
}

bool group_matches_query(const DirectoryGroup& group, std::string_view query) {
  if (query.empty()) return true;
  for (const std::string* field : {&group.id, &group.name, &group.description, &group.creator_name}) {
    if (core::to_lower_full(*field).find(query) != std::string::npos) return true;
  }
  return false;
}

void retain_group_records(std::vector<DirectoryGroup>& groups, std::string_view tag) {
  std::erase_if(groups, [tag](const DirectoryGroup& group) {
    // A group without tags is dropped, whatever `tag` is; "Music" stays for "music", "Musical"
    // does not.
    return std::none_of(group.tags.begin(), group.tags.end(),
                        [tag](const std::string& own) { return core::to_lower_full(own) == tag; });
  });
}

}  // namespace corvetail::app
