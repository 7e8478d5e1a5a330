#pragma once
// Every private-chat secret that is not drawn at random comes from the one identity secret
// (the 32 secret bytes of the Ed25519 identity), so each device restored from the same
// recovery phrase finds the same inboxes, inbox keys and account-state keys without ever
// exchanging them.
//
// One derivation serves them all: HKDF-SHA256 with the salt "corvetail/pchat/v1" over the
// identity secret, info = label, one zero byte, context; 32 bytes. Each label names one use,
// and its context tells the instances apart (an epoch, a chat id, a slot address):
//   "inbox"         epoch, 4 bytes big-endian     Ed25519 seed of the epoch's inbox key pair
//   "kem"           epoch, 4 bytes big-endian     X-Wing seed of the epoch's inbox
//   "index-sign"    empty                         Ed25519 seed of the legacy index key pair
//   "index-key"     empty                         key of the sealed legacy index
//   "pseudo"        chat id, 16 bytes             Ed25519 seed of the pseudonym in one chat
//   "acct-sign"     "root", or "page" + n (4 BE)  Ed25519 seed of an account-state signing key
//   "acct-key"      empty                         key of the sealed account-state root and pages
//   "contact-owner" slot address text             Ed25519 seed of the key owning that slot
//   "link"          link number, 4 bytes BE       the link's token (its first 16 bytes)
// Sub-keys live in SecretBytes and are consumed (and so wiped) by the key they become.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.hpp"
#include "core/crypto/xwing.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

inline constexpr std::string_view kPchatSubkeySalt = "corvetail/pchat/v1";

namespace pchat_label {
inline constexpr std::string_view inbox = "inbox";
inline constexpr std::string_view kem = "kem";
inline constexpr std::string_view index_sign = "index-sign";
inline constexpr std::string_view index_key = "index-key";
inline constexpr std::string_view pseudo = "pseudo";
inline constexpr std::string_view acct_sign = "acct-sign";
inline constexpr std::string_view acct_key = "acct-key";
inline constexpr std::string_view contact_owner = "contact-owner";
inline constexpr std::string_view link = "link";
}  // namespace pchat_label

using PchatSecret = SecretBytes<32>;

/// The identity key pair's 32 secret bytes.
PchatSecret pchat_identity_secret(const p2p::Keypair& identity);

/// The sub-key of `label` and `context`. Pure; the label and context lengths used here are far
/// below what HKDF accepts.
PchatSecret derive_pchat_subkey(const PchatSecret& identity_secret, std::string_view label, ByteView context);

/// The inbox of one epoch: its Ed25519 key pair (the owner's signing key on the nodes) and the
/// address derived from its public key.
struct InboxIdentity {
  std::string address;  ///< 32 URL-safe base64 characters
  p2p::Keypair keypair;
  std::array<std::uint8_t, 32> public_key{};
  std::uint32_t epoch = 0;
};
InboxIdentity derive_inbox_identity(const PchatSecret& identity_secret, std::uint32_t epoch);

/// The X-Wing key pair of one epoch's inbox, to which senders seal their items.
struct InboxKemKeys {
  XWingSecretKey secret_key;
  std::uint32_t epoch = 0;

  /// 1,216 bytes.
  ByteView public_key() const { return secret_key.public_key(); }
};
InboxKemKeys derive_inbox_kem_keys(const PchatSecret& identity_secret, std::uint32_t epoch);

/// The keys of the legacy recovery index, one set per identity.
struct IndexKeys {
  std::string address;
  p2p::Keypair signing_keypair;
  std::array<std::uint8_t, 32> public_key{};
  PchatSecret index_key;
};
IndexKeys derive_index_keys(const PchatSecret& identity_secret);

/// The user's key pair in one private chat and the peer id the chat's members know.
struct ChatPseudonym {
  p2p::Keypair keypair;
  p2p::PeerId peer_id;
};
ChatPseudonym derive_chat_pseudonym_key(const PchatSecret& identity_secret, std::span<const std::uint8_t, 16> chat_id);
/// The same from a chat id written as 32 hexadecimal digits; none for any other text.
std::optional<ChatPseudonym> derive_chat_pseudonym_key(const PchatSecret& identity_secret, std::string_view chat_id_hex);

/// The key pair that owns the contact slot at `slot_address` (its text, as in the path).
p2p::Keypair contact_owner_key(const PchatSecret& identity_secret, std::string_view slot_address);

/// An account-state object's signing key: the root's, or page `page`'s.
enum class AccountKeyKind : std::uint8_t { Root = 0, Page = 1 };
struct AccountSigningKey {
  std::string address;  ///< the {key} of the object's "/index/" routes
  AccountKeyKind kind = AccountKeyKind::Root;
  std::uint32_t page = 0;
  p2p::Keypair keypair;
  std::array<std::uint8_t, 32> public_key{};
};
AccountSigningKey derive_account_signing_key(const PchatSecret& identity_secret, AccountKeyKind kind, std::uint32_t page);

}  // namespace corvetail::core
