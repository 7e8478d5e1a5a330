#pragma once
// The proof a member of a group puts in its history requests that it holds the group's key,
// which is what membership is: a reader who never wrote has nothing else to show. It is bound to
// the asker's own peer id, which the secure channel authenticates, so no other peer can use it,
// and to the group's id:
//   proof key: HKDF-SHA256 with no salt, the group's 32-byte key, info "crvt3/sync/member/v1/key";
//   proof:     HMAC-SHA256 under the proof key over "crvt3/sync/member/v1" ‖ group id ‖ asker's
//              peer id bytes, each of the two preceded by its length as 16 bits big-endian.
// A like carries the same kind of proof, so that a member who only reads counts as a voter with
// those who never heard of it; it is bound to the voter, who signs the like, and to the message:
//   like proof: HMAC-SHA256 under the proof key over "crvt3/like/member/v1" ‖ group id ‖ voter's
//               peer id bytes ‖ liked message's id, each of the three preceded by its length as
//               16 bits big-endian.
// Nodes keep the proof key, never the group's key, for the checks they make on the network task.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/secret_bytes.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

using MemberProofKey = SecretBytes<32>;
using MemberProof = std::array<std::uint8_t, 32>;

MemberProofKey member_proof_key(const GroupKeyBytes& group_key);

/// The proof `asker_peer` (peer id bytes) makes for `group_id`.
MemberProof member_proof(const MemberProofKey& key, std::string_view group_id, ByteView asker_peer);

/// Whether `proof` is the one `asker_peer` makes for `group_id`, compared in constant time; a
/// proof of any other length is not.
bool member_proof_checks(const MemberProofKey& key, std::string_view group_id, ByteView asker_peer, ByteView proof);

/// The proof `voter` (peer id bytes) puts in its like of `message_id` in `group_id`.
MemberProof like_member_proof(const MemberProofKey& key, std::string_view group_id, ByteView voter,
                              std::string_view message_id);

/// Whether `proof` is that like's, compared in constant time; a proof of any other length is not.
bool like_member_proof_checks(const MemberProofKey& key, std::string_view group_id, ByteView voter,
                              std::string_view message_id, ByteView proof);

}  // namespace corvetail::core
