// Our invitation bytes against the ones Python's json/base64/urllib and openssl made.
#include <gtest/gtest.h>

#include "core/groups/group_creator.hpp"
#include "core/invitation/invitation_json.hpp"
#include "core/invitation/join_link.hpp"
#include "core/invitation/join_token.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"
#include "tests/core/invitation/invitation_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::invitation_vectors;
using testing::vector_keypair;

TEST(InvitationVectors, KeyPairGivesThePublishedPeerId) {
  const auto vectors = invitation_vectors();
  EXPECT_EQ(p2p::PeerId::from_public_key(vector_keypair().public_key()).to_base58(), vectors["peer_id"]);
}

TEST(InvitationVectors, JsonTextReadsAndWritesBackByteForByte) {
  const auto vectors = invitation_vectors();
  for (const char* name : {"pack_json", "single_json"}) {
    const std::string text = vectors[name];
    auto invitation = read_invitation_json(text);
    ASSERT_TRUE(invitation) << name << ": " << invitation.error().message;
    EXPECT_EQ(write_invitation_json(*invitation), text) << name;
  }
}

TEST(InvitationVectors, SigningGivesThePublishedSignatures) {
  const auto vectors = invitation_vectors();
  auto invitation = read_invitation_json(vectors["pack_json"].get<std::string>());
  ASSERT_TRUE(invitation);
  ASSERT_EQ(invitation->groups.size(), 2u);
  EXPECT_EQ(invitation_signed_text(invitation->groups[0]), vectors["signed_text"]);
  for (const InvitationGroupFile& entry : invitation->groups) {
    EXPECT_EQ(sign_invitation_entry(entry, vector_keypair()).value_or(""), entry.signature);
    EXPECT_TRUE(verify_invitation_signature(entry));
  }
}

// The first entry carries what its group's id was made from, so its creator stands proven to
// whoever reads it; the second carries none of it.
TEST(InvitationVectors, TheCreatorFieldsMakeTheGroupsId) {
  auto pack = read_invitation_json(invitation_vectors()["pack_json"].get<std::string>());
  ASSERT_TRUE(pack);
  ASSERT_EQ(pack->groups.size(), 2u);
  const auto described = [](const InvitationGroupFile& entry) {
    Group group;
    group.id = entry.group_id;
    if (auto creator = p2p::PeerId::from_str(entry.creator_peer_id.value_or(""))) {
      group.creator_peer_id = creator->to_bytes();
    }
    group.created_at_ns = entry.created_at_ns.value_or(0);
    group.name_at_creation = entry.name_at_creation.value_or("");
    return group;
  };
  const Group first = described(pack->groups[0]);
  EXPECT_EQ(first.creator_peer_id, p2p::PeerId::from_public_key(vector_keypair().public_key()).to_bytes());
  EXPECT_TRUE(creator_proven(first));
  EXPECT_FALSE(creator_proven(described(pack->groups[1])));
}

TEST(InvitationVectors, LinksMatchAndReadBackToTheSignedFields) {
  const auto vectors = invitation_vectors();
  auto pack = read_invitation_json(vectors["pack_json"].get<std::string>());
  ASSERT_TRUE(pack);
  for (const auto& link : vectors["links"]) {
    const InvitationGroupFile& entry = pack->groups.at(link["entry"].get<std::size_t>());
    const CorveInvitation single = testing::invitation_of({entry});
    EXPECT_EQ(format_join_link(single).value_or(""), link["compact"]);
    EXPECT_EQ(hex_encode(encode_join_token(entry).value_or(Bytes{})), link["token_hex"]);
    EXPECT_EQ(format_join_link_long(single).value_or(""), link["long"]);
    for (const char* form : {"compact", "long"}) {
      auto read = parse_join_link(link[form].get<std::string>());
      ASSERT_TRUE(read) << form;
      ASSERT_EQ(read->groups.size(), 1u);
      const InvitationGroupFile& back = read->groups[0];
      EXPECT_EQ(back.group_id, entry.group_id) << form;
      EXPECT_EQ(back.key_hex, entry.key_hex) << form;
      EXPECT_EQ(back.key_version, entry.key_version) << form;
      EXPECT_EQ(back.signed_by, entry.signed_by) << form;
      EXPECT_EQ(back.timestamp, entry.timestamp) << form;
      EXPECT_EQ(back.signature, entry.signature) << form;
      EXPECT_EQ(back.name, std::string(trim_white_space(entry.name))) << form;
      EXPECT_EQ(back.description, "") << form;
      EXPECT_FALSE(back.creator || back.created_at || back.members || back.videos || back.photos) << form;
      EXPECT_FALSE(back.creator_peer_id || back.created_at_ns || back.name_at_creation)
          << form << ": a link has no room for what proves the creator";
      EXPECT_EQ(read->exported_by, entry.signed_by);
      EXPECT_EQ(read->exported_at, entry.timestamp);
      EXPECT_TRUE(verify_invitation_signature(back)) << form;
    }
  }
}

}  // namespace
}  // namespace corvetail::core
