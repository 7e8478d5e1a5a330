/*
 * Checks how an account's identity is derived from a seed phrase and kept on disk. A typed phrase
 * is normalised, checked against the BIP-39 rules and turned into an Ed25519 key pair, from which
 * the peer id follows. load_or_create_identity looks to the phrase file first, then to the key
 * file, and creates a new identity when neither exists; a file that is present but bad stops it
 * with an error. The file tests put clear, sealed or damaged files in a temporary account folder
 * and compare both the returned identity and what is left on disk.
 */
#include "core/identity/identity.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>

#include "core/identity/bip39.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/identity/identity_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

using testing::AccountFolderTest;
using testing::kAbandonPhrase;

// The key pair of a phrase, built here straight from libsodium as an independent check.
Bytes expected_public_key(std::string_view phrase) {
  // The seed has 64 bytes, and crypto_sign_seed_keypair reads the first 32 of them; the second
  // half plays no part in the key. The passphrase is empty, as a phrase must give the same key
  // without anything else to remember.
  auto seed = bip39_seed(phrase, "");
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret{};
  crypto_sign_seed_keypair(public_key.data(), secret.data(), seed->data());
  return Bytes(public_key.begin(), public_key.end());
}

// Counts single spaces, so it is right for a normalised phrase but would count too many words if
// two spaces stood together.
std::size_t split_count(std::string_view phrase) {
  return static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1;
}

std::string to_upper(std::string_view text) {
  std::string upper(text);
  // std::toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char. It goes byte by byte, which is enough for the ASCII phrase it is used on.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Copies the raw key into Bytes so that it can be compared directly with expected_public_key.
Bytes public_bytes(const p2p::Keypair& keypair) {
  const auto key = keypair.public_key().ed25519_bytes();
  return Bytes(key.begin(), key.end());
}

TEST(IdentityDerivation, PhraseGivesTheKeyOfTheFirstHalfOfItsSeed) {
  // The well-known BIP-39 seed of this phrase with the empty passphrase.
  EXPECT_EQ(hex_encode(*bip39_seed(kAbandonPhrase, "")),
            "5eb00bbddcf069084889a8ab9155568165f5c453ccb85e70811aaed6f6da5fc1"
            "9a5ac40b389cd370d086206dec8aa6c43daea6690f20ad3d8d48b2d2ce9e38e4");
  auto keypair = identity_keypair_from_mnemonic(kAbandonPhrase);
  ASSERT_TRUE(keypair);
  EXPECT_EQ(public_bytes(*keypair), expected_public_key(kAbandonPhrase));

  // Separators other than single spaces do not change the key.
  auto spaced = identity_keypair_from_mnemonic(
      "abandon\tabandon  abandon abandon abandon abandon abandon abandon abandon abandon abandon\nabout");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->public_key(), keypair->public_key());

  auto peer_id = peer_id_from_mnemonic(kAbandonPhrase);
  ASSERT_TRUE(peer_id);
  // The peer id is this fixed prefix of six bytes followed by the whole 32-byte public key. The
  // key is embedded, not hashed, so the id can be written out here from the key alone.
  Bytes expected_id = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  append(expected_id, expected_public_key(kAbandonPhrase));
  EXPECT_EQ(peer_id->to_bytes(), expected_id);
}

TEST(IdentityDerivation, NormalisesTypedPhrases) {
  struct Case {
    std::string typed;
    std::string expected;  // normalised phrase, or the error text
    bool ok;
  };
  // The longer counts are built on these eleven words: 11 + 11 + 9 gives 31, and 11 + 10 gives 21.
  const std::string eleven = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon";
  // Normalising trims the ends, turns runs of white space into single spaces, lower-cases and
  // checks the number of words. It does not look at the word list or the checksum: the last case
  // passes although its words are single letters.
  const std::vector<Case> cases = {
      {"  ABANDON Abandon\tabandon abandon abandon abandon  abandon abandon abandon abandon abandon ABOUT \n",
       kAbandonPhrase, true},
      {eleven, "Seed phrase must be 12, 15, 18, or 24 words (got 11)", false},
      {eleven + " " + eleven + " abandon abandon abandon abandon abandon abandon abandon abandon about",
       "Seed phrase must be 12, 15, 18, or 24 words (got 31)", false},
      {eleven + " abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "Seed phrase must be 12, 15, 18, or 24 words (got 21)", false},
      {"", "Seed phrase must be 12, 15, 18, or 24 words (got 0)", false},
      // Full Unicode lower-casing, not just ASCII.
      {"\xc3\x89 b c d e f g h i j k l", "\xc3\xa9 b c d e f g h i j k l", true},
  };
  for (const auto& c : cases) {
    auto normalised = normalize_seed_phrase(c.typed);
    ASSERT_EQ(normalised.has_value(), c.ok) << c.typed;
    // The expected text serves both outcomes: the phrase when the case is good, the error message
    // when it is not.
    EXPECT_EQ(c.ok ? *normalised : normalised.error().message, c.expected);
  }
  // 21 words pass the BIP-39 rules but not the typed-phrase rule.
  EXPECT_FALSE(peer_id_from_mnemonic(*bip39_generate_phrase(21)));
  for (std::size_t words : {15u, 18u, 24u}) EXPECT_TRUE(peer_id_from_mnemonic(*bip39_generate_phrase(words)));
}

TEST(IdentityDerivation, InvalidPhrasesNameTheReasonButNotTheWords) {
  // The message of bip39_parse comes through behind a fixed prefix. It gives the position counted
  // from 0, so "zebrax", the twelfth word, is reported as word 11 and the word itself is not
  // repeated.
  auto unknown = identity_keypair_from_mnemonic(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zebrax");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Invalid mnemonic: mnemonic contains an unknown word (word 11)");
  auto checksum = peer_id_from_mnemonic(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon");
  ASSERT_FALSE(checksum);
  EXPECT_EQ(checksum.error().message, "Invalid mnemonic: the mnemonic has an invalid checksum");
}

class IdentityFilesTest : public AccountFolderTest {};

// A first load on an empty account writes both files, and the second must find the same identity
// there and report that it created nothing.
TEST_F(IdentityFilesTest, NewFolderGetsSealedPhraseAndKeyAndLoadsThemAgain) {
  auto created = load_or_create_identity(folder, protection);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(created->created);
  EXPECT_EQ(created->folder, folder);
  EXPECT_EQ(split_count(created->phrase), 12u);
  EXPECT_EQ(as_text(sealed_content(kIdentityPhraseFile)), created->phrase);
  EXPECT_EQ(sealed_content(kIdentityKeyFile), *created->keypair.to_protobuf_encoding());
  // The mask leaves the nine permission bits and the set-id and sticky bits, so the file must be
  // readable and writable by its owner and by nobody else.
  EXPECT_EQ(std::filesystem::status(folder / kIdentityKeyFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(public_bytes(created->keypair), expected_public_key(created->phrase));

  auto loaded = load_or_create_identity(folder, protection);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->created);
  EXPECT_EQ(loaded->phrase, created->phrase);
  EXPECT_EQ(loaded->keypair.public_key(), created->keypair.public_key());
}

TEST_F(IdentityFilesTest, PhraseIsTheAuthorityOverTheKeyFile) {
  write_sealed(kIdentityPhraseFile, as_bytes(std::string("  ") + kAbandonPhrase + "\n"));
  // A valid key that does not belong to the phrase. Loading must ignore it and overwrite the file
  // with the key derived from the phrase, so that the two files agree afterwards.
  write_sealed(kIdentityKeyFile, *p2p::Keypair::generate_ed25519().to_protobuf_encoding());
  auto loaded = load_or_create_identity(folder, protection);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->phrase, kAbandonPhrase) << "a stored phrase is trimmed";
  EXPECT_EQ(public_bytes(loaded->keypair), expected_public_key(kAbandonPhrase));
  EXPECT_EQ(sealed_content(kIdentityKeyFile), *loaded->keypair.to_protobuf_encoding());
}

TEST_F(IdentityFilesTest, KeyFileAloneIsAnImportedIdentity) {
  const auto imported = p2p::Keypair::generate_ed25519();
  write_sealed(kIdentityKeyFile, *imported.to_protobuf_encoding());
  p2p::testing::LogCapture log;
  auto loaded = load_or_create_identity(folder, protection);
  ASSERT_TRUE(loaded);
  // A phrase cannot be worked back from a key, so the phrase stays empty and no phrase file may
  // appear. Code that shows or exports the phrase has to expect an empty one.
  EXPECT_TRUE(loaded->phrase.empty());
  EXPECT_FALSE(loaded->created);
  EXPECT_EQ(loaded->keypair.public_key(), imported.public_key());
  EXPECT_EQ(log.lines_with("Loaded identity from key file (imported key, no mnemonic)").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder / kIdentityPhraseFile));
}

TEST_F(IdentityFilesTest, ClearFilesOfEarlierVersionsLoadAndAreSealed) {
  write_clear(kIdentityPhraseFile, as_bytes(kAbandonPhrase));
  auto from_phrase = load_or_create_identity(folder, protection);
  ASSERT_TRUE(from_phrase);
  EXPECT_EQ(from_phrase->phrase, kAbandonPhrase);
  EXPECT_EQ(as_text(sealed_content(kIdentityPhraseFile)), kAbandonPhrase);

  // The phrase has to go before the second half, since a key file beside a phrase is overridden by
  // it. That half then checks that a clear key file is also sealed by being read.
  std::filesystem::remove(folder / kIdentityPhraseFile);
  const auto imported = p2p::Keypair::generate_ed25519();
  write_clear(kIdentityKeyFile, *imported.to_protobuf_encoding());
  auto from_key = read_identity_key(folder, protection);
  // The result has two layers: the outer one tells whether reading succeeded, the inner one
  // whether there was a file.
  ASSERT_TRUE(from_key && *from_key);
  EXPECT_EQ((*from_key)->public_key(), imported.public_key());
  EXPECT_EQ(sealed_content(kIdentityKeyFile), *imported.to_protobuf_encoding());
}

// Any fallback here would silently switch the user to another identity: a bad phrase must not lead
// to the key file, and a bad key must not lead to a new identity.
TEST_F(IdentityFilesTest, BadFilesFailWithTheirOwnTextAndNeverFallThrough) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty phrase file", [&] { write_clear(kIdentityPhraseFile, {}); },
       "Invalid mnemonic: mnemonic has an invalid word count: 0. Word count must be 12, 15, 18, 21, or 24"},
      {"stored phrase in upper case",
       [&] {
         // A stored phrase is trimmed but not lower-cased, unlike a typed one, so upper case makes
         // its first word unknown. The valid key file written next to it must not be used instead.
         write_sealed(kIdentityPhraseFile, as_bytes(to_upper(kAbandonPhrase)));
         write_sealed(kIdentityKeyFile, *p2p::Keypair::generate_ed25519().to_protobuf_encoding());
       },
       "Invalid mnemonic: mnemonic contains an unknown word (word 0)"},
      {"phrase file not UTF-8", [&] { write_clear(kIdentityPhraseFile, Bytes{0xff, 0xfe, 0x41}); },
       "Failed to read identity mnemonic"},
      {"phrase file is a folder", [&] { std::filesystem::create_directories(folder / kIdentityPhraseFile); },
       "Failed to read identity mnemonic"},
      {"key file of random bytes", [&] { write_clear(kIdentityKeyFile, to_bytes("0123456789")); },
       "Failed to decode identity key"},
      {"sealed key file holding no key", [&] { write_sealed(kIdentityKeyFile, to_bytes("no key")); },
       "Failed to decode identity key"},
      {"key sealed for another user",
       [&] {
         // The other user's key exists and works, so the file can be read but not opened with this
         // user's key. That counts as a decoding failure, unlike a user key that cannot be reached
         // at all.
         DataProtection other(home / "other-user");
         // The folder is made by hand because write_sealed, which would create it, seals with this
         // user's key.
         std::filesystem::create_directories(folder);
         ASSERT_TRUE(write_file_atomically(folder / kIdentityKeyFile,
                                           *other.protect(*p2p::Keypair::generate_ed25519().to_protobuf_encoding())));
       },
       "Failed to decode identity key"},
      {"key file is a folder", [&] { std::filesystem::create_directories(folder / kIdentityKeyFile); },
       "Failed to read identity key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each starts without it; a phrase left by an earlier case
    // would hide the key file of a later one.
    std::filesystem::remove_all(folder);
    c.prepare();
    auto loaded = load_or_create_identity(folder, protection);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.message);
    // An error text may end up in a log, so it must not carry words of the phrase.
    EXPECT_FALSE(loaded.error().message.find("abandon") != std::string::npos);
  }
}

TEST_F(IdentityFilesTest, UnreachableUserKeyIsAReadFailureNotAnOldClearFile) {
  write_sealed(kIdentityKeyFile, *p2p::Keypair::generate_ed25519().to_protobuf_encoding());
  // A plain file where a folder is needed keeps the user's key out of reach. The sealed file is
  // intact, so the answer must be that it could not be read, not that its content is no key.
  std::ofstream(home / "blocker") << "x";
  DataProtection unreachable(home / "blocker" / "keys");
  auto loaded = load_or_create_identity(folder, unreachable);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Failed to read identity key");
}

TEST_F(IdentityFilesTest, RestoreReplacesTheIdentityWithTheNormalisedPhrase) {
  // Puts a random identity in place first, so that the restore has both files to replace.
  ASSERT_TRUE(load_or_create_identity(folder, protection));
  p2p::testing::LogCapture log;
  // Upper case and outer blanks go through the typed-phrase rules here, whereas the same text in a
  // stored file would be refused.
  auto restored = restore_identity_from_mnemonic(folder, "  " + to_upper(kAbandonPhrase) + "  ", protection);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_FALSE(restored->created);
  EXPECT_EQ(restored->phrase, kAbandonPhrase);
  EXPECT_EQ(public_bytes(restored->keypair), expected_public_key(kAbandonPhrase));
  EXPECT_EQ(as_text(sealed_content(kIdentityPhraseFile)), kAbandonPhrase);
  EXPECT_EQ(log.lines_with("Restored identity from BIP39 mnemonic").size(), 1u);

  // Loading again shows that the files on disk, and not just the returned value, hold the restored
  // identity.
  auto loaded = load_or_create_identity(folder, protection);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->keypair.public_key(), restored->keypair.public_key());
}

TEST_F(IdentityFilesTest, RestoreWithABadPhraseWritesNothing) {
  auto restored = restore_identity_from_mnemonic(
      folder, "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
      protection);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, "Invalid mnemonic: the mnemonic has an invalid checksum");
  // The phrase is checked before anything is written. In the other order a mistyped phrase could
  // damage an identity already stored.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(IdentityFilesTest, ReadersReportAbsentFilesAsNothing) {
  auto phrase = read_identity_phrase(folder, protection);
  auto key = read_identity_key(folder, protection);
  ASSERT_TRUE(phrase && key);
  // A missing file is a success holding nothing, which lets a caller tell it from a failed read.
  // Unlike load_or_create_identity, the readers create neither files nor the folder.
  EXPECT_FALSE(*phrase);
  EXPECT_FALSE(*key);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace corvetail::core
