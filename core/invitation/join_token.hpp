#pragma once
// The compact join link's token: the bytes after "corvetail://join/", before base64url.
#include <optional>
#include <string>
#include <string_view>

#include "core/invitation/invitation_records.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::size_t kJoinTokenFixedBytes = 150;  // everything before the name's length

/// The token of one entry, or nothing when a field does not fit.
std::optional<Bytes> encode_join_token(const InvitationGroupFile& entry);

/// The entry a token carries, or nothing. A key version of 0 is refused, as the writer and the
/// long form refuse it.
std::optional<InvitationGroupFile> decode_join_token(ByteView token);

}  // namespace corvetail::core
