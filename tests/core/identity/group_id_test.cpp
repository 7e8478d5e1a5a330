/*
 * Checks how groups get their ids and topics. A group id is a hash over name, creator and creation
 * instant, and the group's topic is that id behind a fixed prefix, which group_id_from_topic takes
 * off again. new_group ties these together, and its record keeps the inputs so that the id can be
 * computed again.
 */
#include "core/identity/group_id.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/identity/topics.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

// The creator is a fresh key on each run, so ids are recomputed in the tests and not compared with
// fixed text.
const p2p::PeerId kCreator = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());

TEST(Topics, GroupAndDirectoryTopics) {
  EXPECT_EQ(group_topic("abc"), "crvt3/group/abc");
  EXPECT_EQ(directory_topic(), "crvt3/directory");
  struct Case {
    std::string topic;
    std::optional<std::string> group_id;
  };
  // A topic that ends right after the prefix yields an empty id, which is not the same as no id:
  // the caller gets a value and must check it for emptiness. Without the final slash, or in
  // another letter case, the topic is not a group's.
  const std::vector<Case> cases = {
      {"crvt3/group/0123abcd", "0123abcd"},
      {"crvt3/group/", ""},
      {"crvt3/directory", std::nullopt},
      {"crvt3/group", std::nullopt},
      {"CRVT3/group/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(group_id_from_topic(c.topic), c.group_id) << c.topic;
}

TEST(GroupId, HashesNameCreatorAndInstant) {
  // Independently: SHA-256 over name ‖ creator bytes ‖ little-endian nanoseconds.
  const std::int64_t instant = 0x0102030405060708;
  Bytes input = to_bytes("Grupo ñ");
  append(input, kCreator.to_bytes());
  // The instant 0x0102030405060708 with its lowest byte first.
  append(input, Bytes{8, 7, 6, 5, 4, 3, 2, 1});
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(input.data(), input.size(), digest.data());
  // The id is the first 16 of the digest's 32 bytes, hence 32 hex digits.
  EXPECT_EQ(group_id_at("Grupo ñ", kCreator, instant), hex_encode(ByteView(digest).first(16)));

  EXPECT_NE(group_id_at("Grupo ñ", kCreator, -1), group_id_at("Grupo ñ", kCreator, instant));
  EXPECT_NE(group_id_at("Grupo", kCreator, instant), group_id_at("Grupo ñ", kCreator, instant));
}

TEST(GroupId, NewGroupsGetDistinctIdsAndTheirOwnTopic) {
  // Both calls get the same arguments, so the creation instant in nanoseconds is what sets the two
  // ids apart.
  const auto first = new_group("Amigos", "desc", {"a", "b"}, kCreator, "Ana");
  const auto second = new_group("Amigos", "desc", {"a", "b"}, kCreator, "Ana");
  EXPECT_NE(first.id, second.id);
  for (const auto& group : {first, second}) {
    EXPECT_EQ(group.id.size(), 32u);
    EXPECT_EQ(group.id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(group.topic_ids, std::vector<std::string>{group_topic(group.id)});
  }
  EXPECT_EQ(first.name, "Amigos");
  EXPECT_EQ(first.description, "desc");
  EXPECT_EQ(first.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(first.avatar_cid.empty());
  EXPECT_EQ(first.creator_peer_id, kCreator.to_bytes());
  EXPECT_EQ(first.member_count, 1u);
  EXPECT_EQ(first.creator_name, "Ana");
  EXPECT_GT(first.created_at, 1'700'000'000);
  // The record carries what its id was made from, so that anyone can make it again.
  for (const auto& group : {first, second}) {
    EXPECT_EQ(group.name_at_creation, "Amigos");
    // The division drops the fraction of a second. Two clock readings could fall on either side of
    // a second's end, and the two fields would then disagree by one.
    EXPECT_EQ(group.created_at, group.created_at_ns / 1'000'000'000) << "one clock reading";
    EXPECT_EQ(group_id_at(group.name_at_creation, kCreator, group.created_at_ns), group.id);
  }
}

}  // namespace
}  // namespace corvetail::core
