#pragma once
// A group's description sealed under the group key and signed by its publisher, as kept
// in the distributed hash table under "grp:" + group id. Bytes: "CSGC", 0x31, then a
// protocol-buffer body {1 group_id, 2 key_version, 3 sealed_body, 4 publisher,
// 5 signature, 6 sealed_at}; the sealed body is a 12-byte nonce then the ChaCha20-Poly1305
// sealing of the encoded `Group`. Every failure here is simply "no card".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/records/group.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {

using GroupKeyBytes = std::array<std::uint8_t, 32>;

struct SealedGroupCard {
  std::string group_id;
  std::uint32_t key_version = 0;
  Bytes sealed_body;
  Bytes publisher;  // the publisher's peer id in byte form
  Bytes signature;
  std::uint64_t sealed_at = 0;
  bool operator==(const SealedGroupCard&) const = default;
};

/// Seals and signs `group`; nothing when the group has no id or sealing or signing fails.
std::optional<SealedGroupCard> make_sealed_group_card(const Group& group, const GroupKeyBytes& group_key,
                                                      std::uint32_t key_version, const p2p::PeerId& publisher,
                                                      const p2p::Keypair& keypair);

/// "card-v1:{group id}:{key version}:{sealed body in lower-case hex}".
std::string card_signing_text(std::string_view group_id, std::uint32_t key_version, ByteView sealed_body);

Bytes encode_sealed_group_card(const SealedGroupCard& card);
std::optional<SealedGroupCard> decode_sealed_group_card(ByteView bytes);

/// The group, when the card opens with `group_key`, names the same group inside and out,
/// and carries a valid signature of the key inside its publisher's peer id.
std::optional<Group> open_sealed_group_card(const SealedGroupCard& card, const GroupKeyBytes& group_key);

/// Admission of a record stored under a group's key: a card of that group with a sealed
/// body longer than its nonce. The card is not opened.
bool is_group_card_record(std::string_view group_id, ByteView value);

/// Without a key: the decoded card, still sealed. With a key: the opened group. Nothing
/// when the bytes are no card or it does not open with the key.
std::optional<std::variant<Group, SealedGroupCard>> decode_and_open_group_card(
    ByteView bytes, const std::optional<GroupKeyBytes>& group_key);

}  // namespace corvetail::core
