#pragma once
// The JSON text of an invitation, as written to ".corve" files and put on the clipboard.
//
// Reading is strict and checks only the shape: each record is an object; members that are no
// field are skipped whatever they hold; a key given twice, a missing required field, a value of
// the wrong type or out of its integer range, and nesting deeper than 128 levels are refused.
// JSON null counts as absent for the five descriptive fields and is refused elsewhere. The
// format tag and the signatures are the callers' to check.
//
// Writing is pretty-printed with two spaces, fields in record order, absent descriptive fields
// left out, text outside ASCII as UTF-8.
#include <string>
#include <string_view>

#include "core/invitation/invitation_records.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// The invitation, or the first problem with its line and column, such as
/// "missing field `key_hex` in struct InvitationGroupFile at line 9 column 5".
Result<CorveInvitation> read_invitation_json(std::string_view text);

std::string write_invitation_json(const CorveInvitation& invitation);

}  // namespace corvetail::core
