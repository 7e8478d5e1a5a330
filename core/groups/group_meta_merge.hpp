#pragma once
// Merging group metadata that arrives from another node (or a lookup) into the stored record.
// A proper name always wins over a placeholder; the earliest known creation time, the largest
// member count and the first known creator stay; a creator name counts only with its own id.
#include <string_view>

#include "core/records/group.hpp"

namespace corvetail::core {

/// Empty, or at least 6 bytes beginning "grupo_" or "group_": a group whose proper name the
/// node has not learnt yet.
bool is_unlearnt_group_name(std::string_view name);

/// Merges `incoming` into `stored`; the id never changes.
void merge_group_meta(Group& stored, const Group& incoming);

/// Whether `after` names another creator than `before` (its id, or its name): a merge that
/// learnt the creator is worth storing even when nothing shown changed, since key events and
/// deletions are checked against the creator, and the account state records it.
bool creator_changed(const Group& before, const Group& after);

}  // namespace corvetail::core
