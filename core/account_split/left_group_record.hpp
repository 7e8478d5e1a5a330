#pragma once
// Whether an account-state "grp/" value records that the user left the group. The split and
// the merge only need this one fact of the group record.
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

/// True when the bytes decode as a group record whose state is 2 (left). A value that does not
/// decode, or whose state is not 1 or 2, answers false.
bool is_left_group_record(ByteView value);

}  // namespace corvetail::core
