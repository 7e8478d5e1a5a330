/*
 * Exercises how identity files are copied, set aside as backups, found again and restored.
 * Set-aside files carry a tag from the peer id, and index_identity_backups maps them to account
 * ids, whose entries restore_identity_backup writes into another folder. The plain text files used
 * in the first tests suffice because copying and setting aside do not need a readable key;
 * indexing does, so that test starts from a real identity.
 */
#include "core/account_split/identity_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/identity/identity.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

class SplitIdentityFilesTest : public testing::AccountFolderTest {
 protected:
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // code under test reads it.
  static void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // A missing file reads as an empty string, so comparing with non-empty text also proves that the
  // file exists.
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Looks at the direct entries only and throws if the folder does not exist.
  static bool any_named(const fs::path& folder, std::string_view ending) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().ends_with(ending)) return true;
    }
    return false;
  }
};

TEST_F(SplitIdentityFilesTest, VerifiedCopyReplacesTheDestinationAndLeavesNoTemporaryFile) {
  write_text(folder / "identity.key", "new");
  write_text(home / "other" / "identity.key", "old");
  ASSERT_TRUE(copy_file_verified(folder / "identity.key", home / "other" / "identity.key"));
  EXPECT_EQ(read_text(home / "other" / "identity.key"), "new");
  EXPECT_FALSE(any_named(home / "other", "separando.tmp"));
  auto missing = copy_file_verified(folder / "nothing", home / "other" / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("no se pudo leer ")) << missing.error().message;
}

TEST_F(SplitIdentityFilesTest, IdentityCopyKeepsWhatTheDestinationHas) {
  // Each source file holds its own name as text, so a read at the destination shows which file
  // arrived. Only device.key exists there beforehand, and it must survive.
  for (const char* name : kIdentityFiles) write_text(folder / name, name);
  write_text(home / "other" / "device.key", "its own");
  ASSERT_TRUE(copy_identity_files(folder, home / "other"));
  EXPECT_EQ(read_text(home / "other" / "device.key"), "its own");
  EXPECT_EQ(read_text(home / "other" / "profile.bin"), "profile.bin");
  EXPECT_EQ(read_text(home / "other" / "identity.mnemonic"), "identity.mnemonic");
}

TEST_F(SplitIdentityFilesTest, SettingAsideNamesBackupsAfterTheIdentityAndNeverOverwritesOne) {
  const auto peer = p2p::PeerId::random();
  // The tag is the last 12 characters of the base58 peer id. The backup of identity.key is thus
  // named identity.prev-, the tag, then .key.
  const std::string tag = peer.to_base58().substr(peer.to_base58().size() - 12);
  write_text(folder / "identity.key", "first");
  write_text(folder / "profile.bin", "profile");
  ASSERT_TRUE(set_aside_identity_files(folder, peer));
  EXPECT_EQ(read_text(folder / ("identity.prev-" + tag + ".key")), "first");
  EXPECT_EQ(read_text(folder / ("profile.prev-" + tag + ".bin")), "profile");
  EXPECT_FALSE(fs::exists(folder / "identity.key"));

  write_text(folder / "identity.key", "first");  // equal content: the backup already holds it
  write_text(folder / "profile.bin", "second");  // other content: a numbered name
  // The backup names are now taken. Equal content needs no second backup, whereas different
  // content gets .2 after the extension, as in .bin.2, and the first backup stays. The original
  // profile.bin is gone afterwards.
  ASSERT_TRUE(set_aside_identity_files(folder, peer));
  EXPECT_FALSE(fs::exists(folder / ("identity.prev-" + tag + ".key.2")));
  EXPECT_EQ(read_text(folder / ("profile.prev-" + tag + ".bin.2")), "second");
  EXPECT_FALSE(fs::exists(folder / "profile.bin"));
}

TEST_F(SplitIdentityFilesTest, BackupsAreIndexedByTheirAccountAndRestored) {
  auto identity = load_or_create_identity(folder, protection);
  ASSERT_TRUE(identity);
  const auto peer = keypair_peer_id(*identity);
  ASSERT_TRUE(set_aside_identity_files(folder, peer));
  // A file with a backup's name but no readable key must be skipped without spoiling the index,
  // hence exactly one entry below.
  write_text(folder / "identity.prev-junk.key", "not a key");
  const auto index = index_identity_backups(folder, protection);
  ASSERT_EQ(index.size(), 1u);
  const auto& backup = index.at(account_id_of(peer));
  EXPECT_TRUE(backup.mnemonic && backup.key);
  ASSERT_TRUE(restore_identity_backup(backup, home / "restored", protection));
  // This call would create a fresh identity if nothing had been restored, so its success alone
  // proves little. The comparison with the original peer id is the real check.
  auto restored = load_or_create_identity(home / "restored", protection);
  ASSERT_TRUE(restored);
  EXPECT_EQ(keypair_peer_id(*restored), peer);
  EXPECT_TRUE(fs::exists(home / "restored" / "device.key"));
}

TEST_F(SplitIdentityFilesTest, AccountIdsRoundTripAndBadOnesAreNamed) {
  const auto peer = p2p::PeerId::random();
  EXPECT_EQ(*parse_account_id(account_id_of(peer)), peer);
  // An account id is the hex form of the peer id. These fail in different ways: an odd number of
  // digits, characters that are not hex, and valid hex that is no peer id. The message repeats the
  // bad text.
  for (const char* bad : {"abc", "zz", "00"}) {
    auto parsed = parse_account_id(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_TRUE(parsed.error().message.starts_with(std::string("cuenta ilegible ") + bad)) << parsed.error().message;
  }
}

}  // namespace
}  // namespace corvetail::core
