#pragma once
// A group's description sealed under the group key and signed by its publisher, as kept
// in the distributed hash table under "grp:" + group id. Bytes: "CSGC", 0x31, then a
// protocol-buffer body {1 group_id, 2 key_version, 3 sealed_body, 4 publisher,
// 5 signature, 6 sealed_at}; the sealed body is a 12-byte nonce then the ChaCha20-Poly1305
// sealing of the encoded `Group`. Every failure names its cause (GroupCardError); to a peer
// or a lookup any of them means the same: no usable card.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "core/records/group.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

using GroupKeyBytes = std::array<std::uint8_t, 32>;

enum class GroupCardError {
  NoGroupId,         // making: the group has no id
  SealFailed,        // making: the cipher refused
  SignFailed,        // making: the key pair could not sign
  NotACard,          // the bytes do not start with the card header
  Malformed,         // the body after the header does not decode
  BodyTooShort,      // the sealed body is no longer than its nonce
  OpenFailed,        // the body does not open with the key, or holds no group
  WrongGroup,        // the group inside is not the one named outside
  UnknownPublisher,  // the publisher's peer id carries no key to verify with
  BadSignature,
};

/// A short English text for logs: "no group id", "bad signature", …
std::string_view to_string(GroupCardError error);

template <class T>
using GroupCardResult = tl::expected<T, GroupCardError>;

struct SealedGroupCard {
  std::string group_id;
  std::uint32_t key_version = 0;
  Bytes sealed_body;
  Bytes publisher;  // the publisher's peer id in byte form
  Bytes signature;
  std::uint64_t sealed_at = 0;
  bool operator==(const SealedGroupCard&) const = default;
};

/// Seals and signs `group`.
GroupCardResult<SealedGroupCard> make_sealed_group_card(const Group& group, const GroupKeyBytes& group_key,
                                                      std::uint32_t key_version, const p2p::PeerId& publisher,
                                                      const p2p::Keypair& keypair);

/// "card-v1:{group id}:{key version}:{sealed body in lower-case hex}".
std::string card_signing_text(std::string_view group_id, std::uint32_t key_version, ByteView sealed_body);

Bytes encode_sealed_group_card(const SealedGroupCard& card);
GroupCardResult<SealedGroupCard> decode_sealed_group_card(ByteView bytes);

/// The group, when the card opens with `group_key`, names the same group inside and out,
/// and carries a valid signature of the key inside its publisher's peer id. The creator's name
/// comes only with a card its publisher signed as the creator it names; any other card's is
/// left empty.
GroupCardResult<Group> open_sealed_group_card(const SealedGroupCard& card, const GroupKeyBytes& group_key);

/// Admission of a record stored under a group's key: a card of that group with a sealed
/// body longer than its nonce. The card is not opened.
bool is_group_card_record(std::string_view group_id, ByteView value);

/// Without a key: the decoded card, still sealed. With a key: the opened group.
GroupCardResult<std::variant<Group, SealedGroupCard>> decode_and_open_group_card(
    ByteView bytes, const std::optional<GroupKeyBytes>& group_key);

}  // namespace corvetail::core
