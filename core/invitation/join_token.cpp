/*
 * Packs one invitation entry into the compact link's bytes and unpacks it again. The writer
 * appends the fields in a fixed order and the reader picks them out by absolute offset, so both
 * must change together, along with the token version. The signer travels as its bare public key,
 * from which the reader makes the peer id again. Neither direction checks the signature.
 */
#include "core/invitation/join_token.hpp"

#include <algorithm>

#include "p2p/identity/peer_id.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "p2p/identity/public_key.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

constexpr std::uint8_t kTokenVersion = 1;
constexpr std::size_t kMaxNameBytes = 255;

std::optional<Bytes> hex_of_size(std::string_view text, std::size_t size) {
  auto bytes = hex_decode(text);  // either letter case
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<Bytes> encode_join_token(const InvitationGroupFile& entry) {
  auto group_id = hex_of_size(entry.group_id, 16);
  auto key = hex_of_size(entry.key_hex, 32);
  auto signature = hex_of_size(entry.signature, 64);
  if (!group_id || !key || !signature) return std::nullopt;
  if (entry.key_version < 1 || entry.key_version > 255) return std::nullopt;
  auto signer = p2p::PeerId::from_str(entry.signed_by);
  if (!signer) return std::nullopt;
  auto signer_key = p2p::public_key_of_peer_id(signer->to_bytes());
  if (!signer_key) return std::nullopt;
  if (entry.timestamp < 0 || entry.timestamp > 0xFFFF'FFFFLL) return std::nullopt;
  // Cut to 255 bytes because the length is written as one byte. The name is not signed, so
  // shortening it leaves the signature valid.
  const std::string_view name = utf8_prefix(trim_white_space(entry.name), kMaxNameBytes);

  Bytes token;
  token.reserve(kJoinTokenFixedBytes + 1 + name.size());
  token.push_back(kTokenVersion);
  append(token, *group_id);
  append(token, *key);
  token.push_back(static_cast<std::uint8_t>(entry.key_version));
  append(token, *signature);
  append(token, signer_key->ed25519_bytes());
  const auto time = static_cast<std::uint32_t>(entry.timestamp);
  // Lowest byte first: 1700000000 is 0x6553F100 and is written 00 F1 53 65.
  for (int shift = 0; shift < 32; shift += 8) token.push_back(static_cast<std::uint8_t>(time >> shift));
  token.push_back(static_cast<std::uint8_t>(name.size()));
  append(token, as_bytes(name));
  return token;
}

std::optional<InvitationGroupFile> decode_join_token(ByteView token) {
  if (token.size() < kJoinTokenFixedBytes || token[0] != kTokenVersion) return std::nullopt;
  ByteView name;
  if (token.size() > kJoinTokenFixedBytes) {
    // A token may end right after the fixed part, which means no name. Otherwise its size must
    // match exactly: a 4-byte name needs 150 + 1 + 4 = 155 bytes, and trailing bytes are refused.
    if (token.size() != kJoinTokenFixedBytes + 1 + token[kJoinTokenFixedBytes]) return std::nullopt;
    name = token.subspan(kJoinTokenFixedBytes + 1);
    if (!is_utf8(name)) return std::nullopt;
  }
  // Offsets follow from the sizes before them: 1 + 16 + 32 = 49 here, then the signature from 50,
  // the signer's key from 114 and the time from 146.
  const std::uint8_t key_version = token[49];
  if (key_version == 0) return std::nullopt;
  auto signer_key = p2p::ed25519_public_key_from_bytes(token.subspan(114, 32));
  if (!signer_key) return std::nullopt;

  InvitationGroupFile entry;
  entry.group_id = hex_encode(token.subspan(1, 16));
  entry.key_hex = hex_encode(token.subspan(17, 32));
  entry.key_version = key_version;
  entry.signature = hex_encode(token.subspan(50, 64));
  entry.signed_by = p2p::PeerId::from_public_key(*signer_key).to_base58();
  std::uint32_t time = 0;
  for (int i = 3; i >= 0; --i) time = (time << 8) | token[146 + static_cast<std::size_t>(i)];
  entry.timestamp = time;
  entry.name = std::string(as_text(name));
  return entry;
}

}  // namespace corvetail::core
