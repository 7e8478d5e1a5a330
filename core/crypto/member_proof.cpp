/*
 * Makes and checks the HMAC tags by which a peer shows it holds a group key. The proof key is
 * derived once from the group key, and proofs and checks then work from that derived key alone.
 * Both checkers rebuild the expected proof through the matching maker before comparing, so a
 * change to what a proof covers reaches maker and checker together.
 */
#include "core/crypto/member_proof.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "core/crypto/hkdf.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kKeyInfo = "crvt3/sync/member/v1/key";
constexpr std::string_view kProofTag = "crvt3/sync/member/v1";
constexpr std::string_view kLikeProofTag = "crvt3/like/member/v1";

// The prefix fixes where each part ends: without it the parts "ab", "c" and "a", "bc" would hash
// alike. A 300-byte part gets the prefix 01 2C.
void add_sized(crypto_auth_hmacsha256_state& state, ByteView bytes) {
  // Group ids are at most 256 bytes and peer ids a few dozen; a longer input is cut in its length
  // alone, never in its bytes.
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
  const std::uint8_t prefix[2] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  crypto_auth_hmacsha256_update(&state, prefix, sizeof prefix);
  crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size());
}

// HMAC-SHA256 under `key` over `tag`, then each part preceded by its length.
MemberProof tagged_proof(const MemberProofKey& key, std::string_view tag, std::initializer_list<ByteView> parts) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  // The tag goes in without a length. Both tags are 20 bytes long and differ, so a like proof and
  // a history proof never hash the same input.
  crypto_auth_hmacsha256_update(&state, as_bytes(tag).data(), tag.size());
  for (const auto part : parts) add_sized(state, part);
  MemberProof proof{};
  crypto_auth_hmacsha256_final(&state, proof.data());
  // The state was computed from the key, so it is cleared before the stack memory is reused.
  sodium_memzero(&state, sizeof state);
  return proof;
}

// The size test must come first: sodium_memcmp reads expected.size() bytes from both sides and
// would run past the end of a shorter proof.
bool same_proof(const MemberProof& expected, ByteView proof) {
  return proof.size() == expected.size() && sodium_memcmp(expected.data(), proof.data(), expected.size()) == 0;
}

}  // namespace

MemberProofKey member_proof_key(const GroupKeyBytes& group_key) {
  MemberProofKey key;
  // HKDF refuses only an info over 1,024 bytes.
  if (!hkdf_sha256({}, group_key, as_bytes(kKeyInfo), key.span())) std::abort();
  return key;
}

MemberProof member_proof(const MemberProofKey& key, std::string_view group_id, ByteView asker_peer) {
  return tagged_proof(key, kProofTag, {as_bytes(group_id), asker_peer});
}

bool member_proof_checks(const MemberProofKey& key, std::string_view group_id, ByteView asker_peer, ByteView proof) {
  return same_proof(member_proof(key, group_id, asker_peer), proof);
}

MemberProof like_member_proof(const MemberProofKey& key, std::string_view group_id, ByteView voter,
                              std::string_view message_id) {
  return tagged_proof(key, kLikeProofTag, {as_bytes(group_id), voter, as_bytes(message_id)});
}

bool like_member_proof_checks(const MemberProofKey& key, std::string_view group_id, ByteView voter,
                              std::string_view message_id, ByteView proof) {
  return same_proof(like_member_proof(key, group_id, voter, message_id), proof);
}

}  // namespace corvetail::core
