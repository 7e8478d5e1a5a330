#include "core/crypto/pchat_subkeys.hpp"

#include <cstdlib>

#include "core/crypto/hkdf.hpp"
#include "core/node/key_address.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

std::array<std::uint8_t, 4> big_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The sub-key becomes the key pair's seed; Keypair wipes the bytes it is given.
p2p::Keypair keypair_of(PchatSecret seed) { return p2p::Keypair::ed25519_from_bytes(seed.span()); }

std::array<std::uint8_t, 32> public_key_of(const p2p::Keypair& keypair) { return keypair.public_key().ed25519_bytes(); }

}  // namespace

PchatSecret pchat_identity_secret(const p2p::Keypair& identity) {
  auto both = identity.ed25519_to_bytes();
  PchatSecret secret(std::span<const std::uint8_t, 32>(both.data(), 32));
  secure_wipe(both.data(), both.size());
  return secret;
}

PchatSecret derive_pchat_subkey(const PchatSecret& identity_secret, std::string_view label, ByteView context) {
  Bytes info = to_bytes(label);
  info.push_back(0);
  append(info, context);
  PchatSecret subkey;
  // OpenSSL refuses only an info beyond 1,024 bytes, which no label and context here reach.
  if (!hkdf_sha256(as_bytes(kPchatSubkeySalt), identity_secret.bytes(), info, subkey.span())) std::abort();
  return subkey;
}

InboxIdentity derive_inbox_identity(const PchatSecret& identity_secret, std::uint32_t epoch) {
  p2p::Keypair keypair = keypair_of(derive_pchat_subkey(identity_secret, pchat_label::inbox, big_endian(epoch)));
  const auto public_key = public_key_of(keypair);
  return InboxIdentity{
      .address = sha256_base64_of_key(public_key), .keypair = std::move(keypair), .public_key = public_key, .epoch = epoch};
}

InboxKemKeys derive_inbox_kem_keys(const PchatSecret& identity_secret, std::uint32_t epoch) {
  const PchatSecret seed = derive_pchat_subkey(identity_secret, pchat_label::kem, big_endian(epoch));
  return InboxKemKeys{.secret_key = XWingSecretKey::from_seed(seed.view()), .epoch = epoch};
}

IndexKeys derive_index_keys(const PchatSecret& identity_secret) {
  p2p::Keypair keypair = keypair_of(derive_pchat_subkey(identity_secret, pchat_label::index_sign, {}));
  const auto public_key = public_key_of(keypair);
  return IndexKeys{.address = sha256_base64_of_key(public_key),
                   .signing_keypair = std::move(keypair),
                   .public_key = public_key,
                   .index_key = derive_pchat_subkey(identity_secret, pchat_label::index_key, {})};
}

ChatPseudonym derive_chat_pseudonym_key(const PchatSecret& identity_secret, std::span<const std::uint8_t, 16> chat_id) {
  p2p::Keypair keypair = keypair_of(derive_pchat_subkey(identity_secret, pchat_label::pseudo, chat_id));
  p2p::PeerId peer_id = p2p::PeerId::from_public_key(keypair.public_key());
  return ChatPseudonym{std::move(keypair), std::move(peer_id)};
}

std::optional<ChatPseudonym> derive_chat_pseudonym_key(const PchatSecret& identity_secret, std::string_view chat_id_hex) {
  auto chat_id = hex_decode(chat_id_hex);
  if (!chat_id || chat_id->size() != 16) return std::nullopt;
  return derive_chat_pseudonym_key(identity_secret, std::span<const std::uint8_t, 16>(chat_id->data(), 16));
}

p2p::Keypair contact_owner_key(const PchatSecret& identity_secret, std::string_view slot_address) {
  return keypair_of(derive_pchat_subkey(identity_secret, pchat_label::contact_owner, as_bytes(slot_address)));
}

AccountSigningKey derive_account_signing_key(const PchatSecret& identity_secret, AccountKeyKind kind, std::uint32_t page) {
  Bytes context = to_bytes(kind == AccountKeyKind::Root ? "root" : "page");
  if (kind == AccountKeyKind::Page) append(context, big_endian(page));
  p2p::Keypair keypair = keypair_of(derive_pchat_subkey(identity_secret, pchat_label::acct_sign, context));
  const auto public_key = public_key_of(keypair);
  return AccountSigningKey{.address = sha256_base64_of_key(public_key),
                           .kind = kind,
                           .page = kind == AccountKeyKind::Page ? page : 0,
                           .keypair = std::move(keypair),
                           .public_key = public_key};
}

}  // namespace corvetail::core
