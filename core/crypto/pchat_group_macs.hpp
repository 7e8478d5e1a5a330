#pragma once
// The two MACs under a group's 32-byte key that let members of a group find and ask each other
// for a private chat without a public directory; only holders of the group key can compute or
// check either, so neither tells an outsider who is in the group.
//   contact slot address: HMAC-SHA256 over "pchat/v1/contact" ‖ member peer id bytes ‖ slot
//     number (one byte), its first 24 bytes in URL-safe base64 without padding (32 characters);
//   membership proof: HMAC-SHA256 over "pchat/v1/gproof" ‖ chat id (16 bytes) ‖ requester peer
//     id ‖ recipient peer id, each peer id preceded by its length as 16 bits big-endian (a
//     length above 65,535 written as 65,535).
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/records/pchat_records.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::uint8_t kContactSlotCount = 4;

using GroupMembershipProof = std::array<std::uint8_t, 32>;

/// Where `member_peer` keeps its slot number `slot` (0 to 3) of the group.
std::string contact_slot_address(std::span<const std::uint8_t, 32> group_key, ByteView member_peer, std::uint8_t slot);

/// The proof a request through the group carries as `via_proof`.
GroupMembershipProof group_membership_proof(std::span<const std::uint8_t, 32> group_key,
                                            std::span<const std::uint8_t, 16> chat_id, ByteView requester_peer,
                                            ByteView recipient_peer);

/// Whether `request` came through the group of `group_key` to `own_peer`: `via` 1, a 16-byte
/// chat id, a 32-byte proof equal, compared in constant time, to the one computed here.
bool verify_via_proof(std::span<const std::uint8_t, 32> group_key, const ChatRequestV1& request, ByteView own_peer);

}  // namespace corvetail::core
