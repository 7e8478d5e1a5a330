/*
 * Loads the start-up identity from an account folder in different states and checks which keys,
 * peer and profile come out. The identity key stands for the account and the device key for this
 * machine; when there is no device key file, the identity key serves as both. The tests prepare
 * files in the fixture's folder, call load_startup_identity and, in one case, pass the result on
 * to an AccountCell to see which peer the running node shows.
 */
#include "app/program/startup_identity.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/state/state_account.hpp"
#include "core/identity/device_key.hpp"
#include "core/identity/profile_file.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::app {
namespace {

// Gives the tests a suite name of their own; the folder, its protection and the file helpers come
// from the base.
class StartupIdentityTest : public core::testing::AccountFolderTest {};

TEST_F(StartupIdentityTest, FreshFolderRunsOnTheIdentityKeyAndAnAnonymousProfile) {
  auto started = load_startup_identity(folder, protection);
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_TRUE(started->identity.created);
  EXPECT_FALSE(started->device.own_file);
  EXPECT_EQ(started->device.keypair.public_key(), started->identity.keypair.public_key());
  EXPECT_FALSE(std::filesystem::exists(folder / core::kDeviceKeyFile));
  EXPECT_EQ(started->peer_id, p2p::PeerId::from_public_key(started->identity.keypair.public_key()));
  EXPECT_EQ(started->profile.peer_id, started->peer_id.to_bytes());
  // The expected name is constant although the identity was just created, so it rests on digits
  // that do not vary from one new key to the next.
  EXPECT_EQ(started->profile.display_name, "anon_00240801");

  // The second load finds the key saved by the first, so it creates nothing and derives the same
  // peer and secret.
  auto again = load_startup_identity(folder, protection);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->identity.created);
  EXPECT_EQ(again->peer_id, started->peer_id);
  EXPECT_EQ(again->x25519_secret, started->x25519_secret);
}

TEST_F(StartupIdentityTest, BrokenDeviceKeyIsReplacedNotFatal) {
  // Ten bytes are no device key. The file is set aside under another name and a new key takes its
  // place, distinct from the identity key.
  write_clear(core::kDeviceKeyFile, to_bytes("0123456789"));
  auto started = load_startup_identity(folder, protection);
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_TRUE(started->device.own_file);
  EXPECT_NE(started->device.keypair.public_key(), started->identity.keypair.public_key());
  EXPECT_TRUE(std::filesystem::exists(folder / core::kBrokenDeviceKeyFile));
}

TEST_F(StartupIdentityTest, TheRunningNodeIsItsDeviceToTheNetworkAndTheAccountToItsMessages) {
  // False has to come first: the device key made in the second round stays in the folder, and both
  // rounds share the identity.
  for (const bool own_key : {false, true}) {
    if (own_key) {
      ASSERT_TRUE(core::load_or_create_device_key(folder, protection));
    }
    auto started = load_startup_identity(folder, protection);
    ASSERT_TRUE(started) << started.error().to_string();
    AccountCell cell;
    fill_account_cell(cell, *started, folder, folder, protection);
    const auto running = cell.running();
    ASSERT_TRUE(running);
    const auto account = p2p::PeerId::from_public_key(started->identity.keypair.public_key());
    const auto device = p2p::PeerId::from_public_key(started->device.keypair.public_key());
    EXPECT_EQ(running->peer_id, account) << own_key;
    EXPECT_EQ(running->network_peer(), own_key ? device : account) << own_key;
    // The two peers are equal exactly when there is no separate device key, which keeps the line
    // above from passing by chance.
    EXPECT_NE(device == account, own_key);
  }
}

TEST_F(StartupIdentityTest, EachStepFailsWithItsOwnText) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"corrupt identity key", [&] { write_clear(core::kIdentityKeyFile, to_bytes("garbage")); },
       "Failed to load identity"},
      {"broken device key that cannot be set aside",
       [&] {
         // A folder where the key file should be cannot be read as a key, and the non-empty folder
         // at the other name keeps it from being renamed there.
         std::filesystem::create_directories(folder / core::kDeviceKeyFile / "x");
         std::filesystem::create_directories(folder / core::kBrokenDeviceKeyFile / "y");
       },
       "Failed to load device key"},
      {"corrupt profile", [&] { write_clear(core::kProfileFile, Bytes{0x0a, 0x7f}); }, "Failed to load profile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left; otherwise the corrupt identity key would fail first in
    // the cases after it.
    std::filesystem::remove_all(folder);
    c.prepare();
    auto started = load_startup_identity(folder, protection);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text, c.text);
    EXPECT_FALSE(started.error().cause.empty());
  }
}

}  // namespace
}  // namespace corvetail::app
