#pragma once
// The small list operations the group commands apply before they answer: the trending order,
// the text query and the tag filter of directory searches.
#include <string_view>
#include <vector>

#include "app/records/group_records.hpp"

namespace corvetail::app {

/// Most new media first; between equals, most members first; entries equal in both keep their
/// order.
void trending_order(std::vector<TrendingGroup>& entries);

/// True when the lower-cased id, name, description or creator name contains `query`; the query
/// is used as given (callers lower-case it when they want a case-blind search). An empty query
/// matches every group.
bool group_matches_query(const DirectoryGroup& group, std::string_view query);

/// Keeps, in order, the groups with a tag whose lower-cased form equals `tag` exactly.
void retain_group_records(std::vector<DirectoryGroup>& groups, std::string_view tag);

}  // namespace corvetail::app
