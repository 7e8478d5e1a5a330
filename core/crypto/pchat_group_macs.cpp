/*
 * Computes slot addresses and membership proofs as HMACs under the group key, each starting with
 * its own tag so that the two uses never share an input. Both feed their fields through a chained
 * GroupMac in a fixed order, which every member must repeat exactly to get the same result. A
 * received proof is checked by recomputing it with the receiver's own peer id as recipient.
 */
#include "core/crypto/pchat_group_macs.hpp"

#include <sodium.h>

#include <algorithm>
#include <string_view>

#include "p2p/util/base64url.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kContactAddressTag = "pchat/v1/contact";
constexpr std::string_view kMembershipProofTag = "pchat/v1/gproof";
constexpr std::size_t kSlotAddressBytes = 24;
constexpr std::size_t kChatIdBytes = 16;

class GroupMac {
 public:
  explicit GroupMac(std::span<const std::uint8_t, 32> key) {
    ensure_sodium();
    crypto_auth_hmacsha256_init(&state_, key.data(), key.size());
  }
  ~GroupMac() { sodium_memzero(&state_, sizeof state_); }
  GroupMac(const GroupMac&) = delete;
  GroupMac& operator=(const GroupMac&) = delete;

  GroupMac& add(ByteView bytes) {
    crypto_auth_hmacsha256_update(&state_, bytes.data(), bytes.size());
    return *this;
  }
  /// The peer id preceded by its length, which saturates at 65,535 (the bytes go in whole).
  GroupMac& add_peer(ByteView peer) {
    // Without the length, the peers "ab","c" and "a","bc" would feed the same bytes. A 38-byte id
    // gets the prefix 00 26, high byte first.
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(peer.size(), 0xFFFF));
    const std::uint8_t prefix[2] = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    return add(prefix).add(peer);
  }
  // Ends the computation: the state must not be fed or finished again afterwards.
  std::array<std::uint8_t, 32> finish() {
    std::array<std::uint8_t, 32> mac{};
    crypto_auth_hmacsha256_final(&state_, mac.data());
    return mac;
  }

 private:
  crypto_auth_hmacsha256_state state_{};
};

}  // namespace

std::string contact_slot_address(std::span<const std::uint8_t, 32> group_key, ByteView member_peer, std::uint8_t slot) {
  // The peer needs no length here, since the tag before it and the slot after it have fixed sizes.
  // The slot number is not range-checked.
  const auto mac = GroupMac(group_key).add(as_bytes(kContactAddressTag)).add(member_peer).add({&slot, 1}).finish();
  return base64url_encode(ByteView(mac.data(), kSlotAddressBytes));
}

GroupMembershipProof group_membership_proof(std::span<const std::uint8_t, 32> group_key,
                                            std::span<const std::uint8_t, 16> chat_id, ByteView requester_peer,
                                            ByteView recipient_peer) {
  return GroupMac(group_key)
      .add(as_bytes(kMembershipProofTag))
      .add(chat_id)
      .add_peer(requester_peer)
      .add_peer(recipient_peer)
      .finish();
}

bool verify_via_proof(std::span<const std::uint8_t, 32> group_key, const ChatRequestV1& request, ByteView own_peer) {
  // The chat id's size must be tested before the 16-byte span is made from its pointer, and the
  // proof's before the 32-byte comparison.
  if (request.via != 1 || request.chat_id.size() != kChatIdBytes || request.via_proof.size() != 32) return false;
  const auto expected = group_membership_proof(group_key, std::span<const std::uint8_t, 16>(request.chat_id.data(), 16),
                                               request.requester_peer, own_peer);
  return sodium_memcmp(expected.data(), request.via_proof.data(), expected.size()) == 0;
}

}  // namespace corvetail::core
