/*
 * Reads a secret file through open_regular, rebuilds the key pair from its content and hands back
 * only the peer id derived from the public key.
 */
#include "core/account_split/stored_identity.hpp"

#include <sodium.h>

#include <string>

#include "core/identity/identity.hpp"
#include "core/identity/protected_file.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

std::optional<OpenedSecretFile> open_regular(const std::filesystem::path& file, const DataProtection& protection) {
  std::error_code error;
  // The error_code form turns an inaccessible path into false instead of an exception.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  auto opened = read_secret_file(protection, file);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace

std::optional<std::optional<p2p::PeerId>> peer_of_phrase_file(const std::filesystem::path& file,
                                                              const DataProtection& protection) {
  auto opened = open_regular(file, protection);
  if (!opened) return std::nullopt;
  std::string phrase(reinterpret_cast<const char*>(opened->content.data()), opened->content.size());
  auto keypair = identity_keypair_from_mnemonic(trim_white_space(phrase));
  // The wipe follows the derivation, which still needs the text, and precedes both returns.
  sodium_memzero(phrase.data(), phrase.size());
  // A bare std::nullopt here would empty the outer optional and report a file that was read as
  // unreadable.
  if (!keypair) return std::optional<p2p::PeerId>{};
  return std::optional<p2p::PeerId>{p2p::PeerId::from_public_key(keypair->public_key())};
}

std::optional<p2p::PeerId> peer_of_key_file(const std::filesystem::path& file, const DataProtection& protection) {
  auto opened = open_regular(file, protection);
  if (!opened) return std::nullopt;
  auto keypair = p2p::Keypair::from_protobuf_encoding(opened->content);
  if (!keypair) return std::nullopt;
  return p2p::PeerId::from_public_key(keypair->public_key());
}

}  // namespace corvetail::core
