#pragma once
// Merging a group's description as another member sealed it into the stored one, so every
// member converges on the same name and earliest creation time whatever order cards arrive in.
#include "core/records/group.hpp"

namespace corvetail::app::swarm_task {

/// A real incoming name replaces the stored one; an empty or placeholder name replaces only an
/// empty or placeholder one. Other non-empty texts and lists replace; the member count keeps
/// the larger value; the creation time keeps the earliest positive one.
core::Group merge_group_meta(const core::Group& stored, const core::Group& incoming);

}  // namespace corvetail::app::swarm_task
