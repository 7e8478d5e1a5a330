/*
 * Checks the life of the device key file: created sealed, read back, removed, and set aside when
 * its content is no key. read_device_key reports a broken file and leaves it in place,
 * replace_broken_device_key moves it away and makes a new key, and load_or_create_device_key makes
 * one when there is none. With no file, the reading functions fall back on the account's identity
 * key and say so through own_file. Failures are provoked by putting folders or plain files where
 * the code expects something else.
 */
#include "core/identity/device_key.hpp"

#include <gtest/gtest.h>

#include "tests/core/identity/identity_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::core {
namespace {

// The paths are built from the base class's folder, which is initialised before these members. The
// fixture names the account folder without creating it, so a test that needs it on disk makes it
// through a helper or by itself.
class DeviceKeyTest : public testing::AccountFolderTest {
 protected:
  const p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  std::filesystem::path key_file = folder / kDeviceKeyFile;
  std::filesystem::path broken_file = folder / kBrokenDeviceKeyFile;
};

// Falling back on the identity must leave the disk alone: even the account folder is not created.
TEST_F(DeviceKeyTest, WithoutAFileTheIdentityServesAndNothingIsWritten) {
  auto key = replace_broken_device_key(folder, identity, protection);
  ASSERT_TRUE(key);
  EXPECT_FALSE(key->own_file);
  EXPECT_EQ(key->keypair.public_key(), identity.public_key());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(DeviceKeyTest, CreatedKeyIsSealedAndReadBack) {
  auto created = load_or_create_device_key(folder, protection);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_TRUE(created->own_file);
  EXPECT_NE(created->keypair.public_key(), identity.public_key());
  // Unsealing the file must give the exact protobuf encoding of the key, so this checks both the
  // sealing and the format on disk.
  EXPECT_EQ(sealed_content(kDeviceKeyFile), *created->keypair.to_protobuf_encoding());
  EXPECT_FALSE(std::filesystem::exists(folder / kDeviceKeyTempFile));

  // The start-up function must take a good key as it is: the same public key shows that it was
  // neither replaced nor exchanged for the identity.
  auto read = replace_broken_device_key(folder, identity, protection);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->own_file);
  EXPECT_EQ(read->keypair.public_key(), created->keypair.public_key());
  auto again = load_or_create_device_key(folder, protection);
  EXPECT_EQ(again->keypair.public_key(), created->keypair.public_key());
}

TEST_F(DeviceKeyTest, RemovedKeyIsReplacedByANewOne) {
  auto first = load_or_create_device_key(folder, protection);
  remove_device_key(folder);
  EXPECT_FALSE(std::filesystem::exists(key_file));
  remove_device_key(folder);  // nothing to remove: no failure
  auto second = load_or_create_device_key(folder, protection);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->keypair.public_key(), second->keypair.public_key());
}

// A key stored unsealed is accepted, and reading it has a side effect: the file is rewritten
// sealed with the same key inside, so the device keeps its public key.
TEST_F(DeviceKeyTest, ClearKeyOfAnEarlierVersionIsReadAndSealed) {
  const auto old_key = p2p::Keypair::generate_ed25519();
  write_clear(kDeviceKeyFile, *old_key.to_protobuf_encoding());
  auto read = read_device_key(folder, identity, protection);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->own_file);
  EXPECT_EQ(read->keypair.public_key(), old_key.public_key());
  EXPECT_EQ(sealed_content(kDeviceKeyFile), *old_key.to_protobuf_encoding());
  EXPECT_FALSE(std::filesystem::exists(folder / kDeviceKeyTempFile));
}

TEST_F(DeviceKeyTest, BrokenKeyIsSetAsideAndReplacedAtStartUp) {
  const Bytes first_garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  write_clear(kDeviceKeyFile, first_garbage);
  // This read must leave the broken file where it is. Were it moved here, the call below would
  // find no file and return the identity with own_file false.
  EXPECT_EQ(read_device_key(folder, identity, protection).error().message, "device.key no es una clave válida");

  // The capture starts after the plain read, so the single line counted below belongs to the
  // replacement.
  p2p::testing::LogCapture log;
  auto replaced = replace_broken_device_key(folder, identity, protection);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_TRUE(replaced->own_file);
  EXPECT_NE(replaced->keypair.public_key(), identity.public_key());
  EXPECT_EQ(file_bytes(kBrokenDeviceKeyFile), first_garbage);
  EXPECT_EQ(sealed_content(kDeviceKeyFile), *replaced->keypair.to_protobuf_encoding());
  const auto lines = log.lines_with("[IDENTIDAD] ");
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The text between this prefix and the ending checked
  // next is left open.
  EXPECT_EQ(lines[0].rfind("error [IDENTIDAD] device.key no es una clave válida: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(": se aparta el fichero y se crea otra clave de dispositivo"), std::string::npos);

  // A second broken key takes the place of the first in "device.key.roto".
  const Bytes second_garbage = {42, 42, 42};
  write_clear(kDeviceKeyFile, second_garbage);
  ASSERT_TRUE(replace_broken_device_key(folder, identity, protection));
  EXPECT_EQ(file_bytes(kBrokenDeviceKeyFile), second_garbage);
}

TEST_F(DeviceKeyTest, UnreadableKeyNamesItsPath) {
  // A folder under the key's name makes the read fail whatever the permissions, so the test also
  // holds when run as root. The error differs from the one for content that is no valid key.
  std::filesystem::create_directories(key_file);
  auto read = read_device_key(folder, identity, protection);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "no se pudo leer " + key_file.string());
}

TEST_F(DeviceKeyTest, KeyIsNotSetAsideWhenOnlyTheUsersProtectionKeyIsMissing) {
  auto created = load_or_create_device_key(folder, protection);
  ASSERT_TRUE(created);
  const Bytes sealed = file_bytes(kDeviceKeyFile);
  // A regular file stands where a parent folder of the protection key would have to be, so that
  // key can be neither read nor created.
  std::ofstream(home / "blocker") << "x";
  DataProtection unreachable(home / "blocker" / "keys");
  auto replaced = replace_broken_device_key(folder, identity, unreachable);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "no se pudo leer " + key_file.string());
  // The sealed key may be perfectly good and readable again later, so the file must stay byte for
  // byte as it was. Setting it aside would cost the device its key over a passing failure.
  EXPECT_EQ(file_bytes(kDeviceKeyFile), sealed);
  EXPECT_FALSE(std::filesystem::exists(broken_file));
}

TEST_F(DeviceKeyTest, BrokenKeyThatCannotBeSetAsideIsAnError) {
  std::filesystem::create_directories(key_file / "x");
  // The target holds an entry because a rename can replace an empty folder but not a filled one.
  std::filesystem::create_directories(broken_file / "y");
  auto replaced = replace_broken_device_key(folder, identity, protection);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message, "no se pudo apartar " + key_file.string());
}

TEST_F(DeviceKeyTest, UnwritableFolderFailsToSave) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(folder / kDeviceKeyTempFile);  // the temporary name is taken
  auto created = load_or_create_device_key(folder, protection);
  ASSERT_FALSE(created);
  // The error names the temporary file, which is where the write fails, and the final name must
  // not appear: a failed save leaves no partial key to be read later.
  EXPECT_EQ(created.error().message, "no se pudo guardar " + (folder / kDeviceKeyTempFile).string());
  EXPECT_FALSE(std::filesystem::exists(key_file));
}

}  // namespace
}  // namespace corvetail::core
