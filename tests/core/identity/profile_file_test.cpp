#include "core/identity/profile_file.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "p2p/identity/keypair.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::core {
namespace {

class ProfileFileTest : public testing::AccountFolderTest {
 protected:
  Bytes peer_id = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
};

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(ProfileFileTest, MissingProfileIsCreatedAnonymousAndThenKept) {
  const auto before = now();
  auto created = load_profile(folder, peer_id);
  const auto after = now();
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->display_name, "anon_00240801");
  EXPECT_EQ(created->peer_id, peer_id);
  EXPECT_TRUE(created->avatar_cid.empty());
  EXPECT_TRUE(created->signature.empty());
  EXPECT_GE(created->created_at, before);
  EXPECT_LE(created->created_at, after);
  EXPECT_EQ(file_bytes(kProfileFile), encode_user_identity(*created)) << "the profile is not sealed";

  // Another peer id later does not change the stored profile.
  const Bytes other = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  EXPECT_EQ(load_profile(folder, other), *created);
}

TEST_F(ProfileFileTest, SavedNameReplacesTheFileAndTheCallersRecord) {
  auto profile = *load_profile(folder, peer_id);
  profile.signature = {9, 9};
  ASSERT_TRUE(save_profile(profile, "Lucía", folder));
  EXPECT_EQ(profile.display_name, "Lucía");
  EXPECT_EQ(load_profile(folder, peer_id), profile);
  EXPECT_FALSE(std::filesystem::exists(folder / "profile.bin.tmp"));
}

// The own name is the one every peer is shown: it is kept clean however it was typed or stored.
TEST_F(ProfileFileTest, OwnNameIsKeptCleanAndBounded) {
  auto profile = *load_profile(folder, peer_id);
  ASSERT_TRUE(save_profile(profile, "\xE2\x80\xAE" "anA " + std::string(5003, 'x'), folder));
  EXPECT_EQ(profile.display_name, "anA " + std::string(60, 'x'));
  EXPECT_EQ(load_profile(folder, peer_id)->display_name, profile.display_name);

  UserIdentity typed = profile;
  typed.display_name = "\xE2\x81\xA7" "Bea\n";
  write_clear(kProfileFile, encode_user_identity(typed));
  EXPECT_EQ(load_profile(folder, peer_id)->display_name, "Bea");
}

TEST_F(ProfileFileTest, StoredBytesDecideTheResult) {
  write_clear(kProfileFile, {});
  auto empty = load_profile(folder, peer_id);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, UserIdentity{});

  write_clear(kProfileFile, Bytes{0x0a, 0x05, 0x01});  // field 1 runs past the end
  auto broken = load_profile(folder, peer_id);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().message.empty());
}

TEST(AnonymousName, UsesAtMostFourPeerIdBytes) {
  EXPECT_EQ(anonymous_display_name(Bytes{0xab, 0x01}), "anon_ab01");
  EXPECT_EQ(anonymous_display_name(Bytes{}), "anon_");
  EXPECT_EQ(anonymous_display_name(Bytes{0, 0x24, 8, 1, 0x12}), "anon_00240801");
}

}  // namespace
}  // namespace corvetail::core
