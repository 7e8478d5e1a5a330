/*
 * Turns a recovery phrase into an Ed25519 key pair and keeps both in an account folder, as a
 * phrase file and a key file. Loading prefers the phrase file, then the key file, and creates a
 * new identity when neither is found; creating and restoring both end in save_identity. Reads go
 * through read_identity_phrase and read_identity_key, which return an empty optional for an absent
 * file and an error for one that is there but cannot be used. Nothing is cached between calls: the
 * folder's files are the whole state.
 */
#include "core/identity/identity.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/identity/bip39.hpp"
#include "core/identity/protected_file.hpp"
#include "core/identity/unicode_text.hpp"
#include "core/platform/atomic_file.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// Must be one of the counts is_accepted_word_count takes, or a created phrase typed back for a
// restore would be refused. In BIP-39, 12 words of 11 bits make 132 bits: 128 of entropy and 4 of
// checksum.
constexpr std::size_t kCreatedPhraseWords = 12;

// Applies to typed phrases only, through normalize_seed_phrase; a stored phrase goes to
// bip39_parse without this check. A count of 21 is refused, in line with the error text.
bool is_accepted_word_count(std::size_t count) {
  return count == 12 || count == 15 || count == 18 || count == 24;
}

std::filesystem::path phrase_path(const std::filesystem::path& folder) { return folder / kIdentityPhraseFile; }
std::filesystem::path key_path(const std::filesystem::path& folder) { return folder / kIdentityKeyFile; }

// A folder that already exists is a success, since create_directories sets no error for it; a
// restore relies on this when it replaces an identity in place.
Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  return {};
}

// The key encoding is secret: it is wiped when it leaves scope.
struct EncodedKey {
  Bytes bytes;
  ~EncodedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// The caller decides how much a failure matters: save_identity returns it, while load_from_phrase
// ignores it.
Result<void> save_identity_key(const std::filesystem::path& folder, const EncodedKey& key,
                               const DataProtection& protection) {
  if (!write_secret_file(protection, key_path(folder), key.bytes)) return fail("Failed to save identity key");
  return {};
}

// The encoding is moved into the caller's EncodedKey, whose destructor wipes it. On failure `out`
// keeps what it held.
Result<void> encode_identity_key(const p2p::Keypair& keypair, EncodedKey& out) {
  auto encoded = keypair.to_protobuf_encoding();
  if (!encoded) return fail("Failed to encode identity key");
  out.bytes = std::move(*encoded);
  return {};
}

Result<void> save_identity_phrase(const std::filesystem::path& folder, std::string_view phrase,
                                  const DataProtection& protection) {
  if (!write_secret_file(protection, phrase_path(folder), as_bytes(phrase))) {
    return fail("Failed to save identity mnemonic");
  }
  return {};
}

// Writes a new identity's two files, phrase first: the phrase is the folder's authority at
// every load, which rewrites the key from it, so an interruption between the two (also while
// replacing another identity) leaves a folder that loads the new identity.
Result<void> save_identity(const std::filesystem::path& folder, std::string_view phrase, const p2p::Keypair& keypair,
                           const DataProtection& protection) {
  EncodedKey key;
  // Encoding comes before the first write, so a key pair that cannot be encoded leaves both files
  // as they were.
  if (auto encoded = encode_identity_key(keypair, key); !encoded) return encoded;
  if (auto saved = save_identity_phrase(folder, phrase, protection); !saved) return saved;
  return save_identity_key(folder, key, protection);
}

// The key file is never read on this path, so a missing, outdated or damaged one does not stop the
// load and is simply written anew.
Result<LoadedIdentity> load_from_phrase(const std::filesystem::path& folder, const DataProtection& protection) {
  auto stored = read_identity_phrase(folder, protection);
  if (!stored) return tl::unexpected(stored.error());
  if (!*stored) return fail("Failed to read identity mnemonic");  // removed since we looked
  // The copy must be taken before the stored text is zeroed on the next line. Only outer white
  // space goes, such as a line break at the end of the file; inner spacing stays as stored and has
  // no effect on the key pair.
  std::string phrase(trim_white_space(**stored));
  sodium_memzero((*stored)->data(), (*stored)->size());
  auto keypair = identity_keypair_from_mnemonic(phrase);
  if (!keypair) return tl::unexpected(keypair.error());
  EncodedKey key;
  if (auto encoded = encode_identity_key(*keypair, key); !encoded) return tl::unexpected(encoded.error());
  // The phrase is the authority; a failed rewrite of the key file is retried at the next load.
  (void)save_identity_key(folder, key, protection);
  return LoadedIdentity{std::move(phrase), folder, *keypair, false};
}

Result<LoadedIdentity> load_from_key(const std::filesystem::path& folder, const DataProtection& protection) {
  auto keypair = read_identity_key(folder, protection);
  if (!keypair) return tl::unexpected(keypair.error());
  // An empty optional means the key file went away after load_or_create_identity saw it. That is
  // an error here, not a reason to create another identity.
  if (!*keypair) return fail("Failed to read identity key");
  spdlog::info("Loaded identity from key file (imported key, no mnemonic)");
  return LoadedIdentity{"", folder, **keypair, false};
}

// Returns an identity only once both files are written, so a caller never holds a new phrase that
// the folder lacks.
Result<LoadedIdentity> create_identity(const std::filesystem::path& folder, const DataProtection& protection) {
  if (auto created = create_folder(folder); !created) return tl::unexpected(created.error());
  auto phrase = bip39_generate_phrase(kCreatedPhraseWords);
  if (!phrase) return fail("Failed to generate mnemonic: " + phrase.error().message);
  // Uses the same derivation as a restore, so typing the new phrase back later gives the same key
  // pair.
  auto keypair = identity_keypair_from_mnemonic(*phrase);
  if (!keypair) return tl::unexpected(keypair.error());
  if (auto saved = save_identity(folder, *phrase, *keypair, protection); !saved) return tl::unexpected(saved.error());
  spdlog::info("Generated new Ed25519 identity from BIP39 mnemonic");
  return LoadedIdentity{std::move(*phrase), folder, *keypair, true};
}

}  // namespace

// Checks only the number of words, so 13 words fail with "got 13". Whether the words are known and
// their checksum fits comes out later, when identity_keypair_from_mnemonic calls bip39_parse.
Result<std::string> normalize_seed_phrase(std::string_view typed) {
  const std::string lowered = to_lower_full(trim_white_space(typed));
  const auto words = split_white_space(lowered);
  if (!is_accepted_word_count(words.size())) {
    return fail("Seed phrase must be 12, 15, 18, or 24 words (got " + std::to_string(words.size()) + ")");
  }
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// Goes from phrase to entropy, canonical phrase, 64-byte seed and 32-byte secret, wiping each
// local buffer once the next step has used it. A change to any step would give existing phrases
// another key pair, and so another peer id.
Result<p2p::Keypair> identity_keypair_from_mnemonic(std::string_view phrase) {
  auto entropy = bip39_parse(phrase);
  if (!entropy) return fail("Invalid mnemonic: " + entropy.error().message);
  // The seed is taken over the parsed words joined by single spaces, so the way the words
  // were separated never changes the identity.
  std::string canonical = bip39_phrase_from_entropy(*entropy);
  sodium_memzero(entropy->data(), entropy->size());
  auto seed = bip39_seed(canonical, "");
  // Wiped before `seed` is checked, so the failure return leaves no canonical phrase behind
  // either.
  sodium_memzero(canonical.data(), canonical.size());
  if (!seed) return fail("Invalid mnemonic: " + seed.error().message);
  std::array<std::uint8_t, p2p::kEd25519SecretKeySize> secret;
  // Bytes 0 to 31 of the seed become the Ed25519 secret; bytes 32 to 63 are not used.
  std::copy_n(seed->begin(), secret.size(), secret.begin());
  sodium_memzero(seed->data(), seed->size());
  return p2p::Keypair::ed25519_from_bytes(secret);  // wipes `secret`
}

// Takes the same two steps as restore_identity_from_mnemonic, so the id equals the one a restore
// with the same text would give.
Result<p2p::PeerId> peer_id_from_mnemonic(std::string_view typed) {
  auto phrase = normalize_seed_phrase(typed);
  if (!phrase) return tl::unexpected(phrase.error());
  auto keypair = identity_keypair_from_mnemonic(*phrase);
  if (!keypair) return tl::unexpected(keypair.error());
  return p2p::PeerId::from_public_key(keypair->public_key());
}

// Looks at the files' metadata without opening them, so a file that cannot be opened or decoded
// still counts as an identity.
bool has_identity(const std::filesystem::path& folder) {
  return file_metadata_readable(phrase_path(folder)) || file_metadata_readable(key_path(folder));
}

// The choice rests on which files are present, not on their content. A phrase file that is there
// but unusable makes the load fail; falling through to the key file or to create_identity could
// hide the problem or overwrite the phrase with a new one.
Result<LoadedIdentity> load_or_create_identity(const std::filesystem::path& folder, const DataProtection& protection) {
  if (file_metadata_readable(phrase_path(folder))) return load_from_phrase(folder, protection);
  if (file_metadata_readable(key_path(folder))) return load_from_key(folder, protection);
  return create_identity(folder, protection);
}

// Everything that can refuse the typed text runs before the folder is created or a file is
// written, so a mistyped phrase leaves the current identity in place. The phrase stored and
// returned is the normalised one.
Result<LoadedIdentity> restore_identity_from_mnemonic(const std::filesystem::path& folder, std::string_view typed,
                                                      const DataProtection& protection) {
  auto phrase = normalize_seed_phrase(typed);
  if (!phrase) return tl::unexpected(phrase.error());
  auto keypair = identity_keypair_from_mnemonic(*phrase);
  if (!keypair) return tl::unexpected(keypair.error());
  if (auto created = create_folder(folder); !created) return tl::unexpected(created.error());
  if (auto saved = save_identity(folder, *phrase, *keypair, protection); !saved) return tl::unexpected(saved.error());
  spdlog::info("Restored identity from BIP39 mnemonic");
  return LoadedIdentity{std::move(*phrase), folder, *keypair, false};
}

Result<std::optional<std::string>> read_identity_phrase(const std::filesystem::path& folder,
                                                        const DataProtection& protection) {
  const auto path = phrase_path(folder);
  if (!file_metadata_readable(path)) return std::optional<std::string>{};
  auto opened = read_secret_file(protection, path);
  if (!opened) return fail("Failed to read identity mnemonic");
  std::string phrase(as_text(opened->content));
  if (opened->in_the_clear) {
    // Clear content may be an old unsealed phrase or a damaged sealed file, which read_secret_file
    // does not tell apart. A phrase is text, so other bytes are refused before the write below
    // could seal them over the file.
    if (!is_utf8(phrase)) return fail("Failed to read identity mnemonic");
    // Sealing the clear file of an earlier version; a failure is retried at the next load.
    (void)write_secret_file(protection, path, opened->content);
  }
  return std::optional<std::string>{std::move(phrase)};
}

Result<std::optional<p2p::Keypair>> read_identity_key(const std::filesystem::path& folder,
                                                      const DataProtection& protection) {
  const auto path = key_path(folder);
  if (!file_metadata_readable(path)) return std::optional<p2p::Keypair>{};
  auto opened = read_secret_file(protection, path);
  if (!opened) return fail("Failed to read identity key");
  // Decoding also serves as the check on clear content: bytes that are no key return here and are
  // never sealed back over the file.
  auto keypair = p2p::Keypair::from_protobuf_encoding(opened->content);
  if (!keypair) return fail("Failed to decode identity key");
  if (opened->in_the_clear) (void)write_secret_file(protection, path, opened->content);
  return std::optional<p2p::Keypair>{std::move(*keypair)};
}

}  // namespace corvetail::core
