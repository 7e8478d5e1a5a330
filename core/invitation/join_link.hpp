#pragma once
// Join links: an invitation to one group on a single line.
//   compact: "corvetail://join/" + base64url (no padding) of the join token, 151 + n bytes:
//     version 1 | group id (16) | key (32) | key version (1) | signature (64) |
//     signer's Ed25519 key (32) | timestamp u32 LE (4) | n (1) | name (n bytes, UTF-8)
//   long:    "corvetail://join/{group_id}?k=..&v=..&s=..&by=..&t=..[&n=..]"
// Reading either gives the same one-entry invitation, checked afterwards exactly like a file.
// Nothing here gives a reason: a link that does not read is simply no invitation.
#include <optional>
#include <string>
#include <string_view>

#include "core/invitation/invitation_records.hpp"

namespace corvetail::core {

inline constexpr std::string_view kJoinLinkPrefix = "corvetail://join/";

/// The compact link, or nothing when the invitation has not exactly one entry or a field does
/// not fit the token (key version 1 to 255, time 0 to 2^32-1, ids and keys of their sizes).
std::optional<std::string> format_join_link(const CorveInvitation& invitation);

/// The long link, or nothing when the invitation has not exactly one entry.
std::optional<std::string> format_join_link_long(const CorveInvitation& invitation);

/// The one-entry invitation a link carries, or nothing.
std::optional<CorveInvitation> parse_join_link(std::string_view link);

/// The one-entry invitation both forms read into; `name` may be empty.
CorveInvitation join_link_invitation(InvitationGroupFile entry);

}  // namespace corvetail::core
