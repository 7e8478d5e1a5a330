#pragma once
// The account identity: one Ed25519 key pair that follows from a BIP-39 recovery phrase,
// kept in the account folder as "identity.mnemonic" and "identity.key" (both sealed with
// the user's data protection). Whoever holds the phrase rebuilds the same key pair, and so
// the same peer id, on any device.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/data_protection.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kIdentityPhraseFile = "identity.mnemonic";
inline constexpr const char* kIdentityKeyFile = "identity.key";

struct LoadedIdentity {
  std::string phrase;  // empty when loaded from "identity.key" alone (an imported key)
  std::filesystem::path folder;
  p2p::Keypair keypair;
  bool created = false;  // true only when this call made a new identity
};

/// The peer id of the identity's key pair.
inline p2p::PeerId keypair_peer_id(const LoadedIdentity& identity) {
  return p2p::PeerId::from_public_key(identity.keypair.public_key());
}

/// Trims, lower-cases and re-joins a typed phrase with single spaces. Fails with
/// "Seed phrase must be 12, 15, 18, or 24 words (got N)".
Result<std::string> normalize_seed_phrase(std::string_view typed);

/// The identity key pair of a normalised or stored phrase (not normalised again):
/// the first 32 bytes of its BIP-39 seed with the empty passphrase. Fails with
/// "Invalid mnemonic: " and the BIP-39 reason.
Result<p2p::Keypair> identity_keypair_from_mnemonic(std::string_view phrase);

/// The peer id a typed phrase gives. Writes nothing.
Result<p2p::PeerId> peer_id_from_mnemonic(std::string_view typed);

/// Whether the folder holds an identity: its phrase file or its key file.
bool has_identity(const std::filesystem::path& folder);

/// Loads the folder's identity (the phrase file is the authority; "identity.key" is
/// rewritten from it), or creates a new one with a fresh 12-word phrase.
Result<LoadedIdentity> load_or_create_identity(
    const std::filesystem::path& folder, const DataProtection& protection = DataProtection::for_current_user());

/// Replaces the folder's identity with the one a typed phrase gives.
Result<LoadedIdentity> restore_identity_from_mnemonic(
    const std::filesystem::path& folder, std::string_view typed,
    const DataProtection& protection = DataProtection::for_current_user());

/// The folder's phrase as stored, or nothing when there is no phrase file. Every reader of
/// the phrase goes through here. Fails with "Failed to read identity mnemonic".
Result<std::optional<std::string>> read_identity_phrase(
    const std::filesystem::path& folder, const DataProtection& protection = DataProtection::for_current_user());

/// The folder's identity key pair, or nothing when there is no key file. Every reader of the
/// key goes through here. Fails with "Failed to read identity key" or "Failed to decode
/// identity key".
Result<std::optional<p2p::Keypair>> read_identity_key(
    const std::filesystem::path& folder, const DataProtection& protection = DataProtection::for_current_user());

}  // namespace corvetail::core
