/*
 * Checks which keys and values the node's Kademlia store admits. A key is a prefix followed by
 * text; the parser looks it up in a table of shapes, split into those for provider records and the
 * one for stored values. The two admission filters are tried on the same keys: one takes a
 * provider key by its shape, the other takes a value when it is a group card that belongs to its
 * key. The last tests cover how the store's byte limit follows from the machine's memory.
 */
#include "core/node/kad_records.hpp"

#include <gtest/gtest.h>

#include "core/node/sealed_group_card.hpp"

namespace corvetail::core {
namespace {

const std::string kGroupId = "0123456789abcdef0123456789abcdef";
const std::string kCid(64, 'a');

// Reduces a match to its kind so that the tables below can compare it directly. The flag chooses
// whether the provider shapes or the value shape are tried.
std::optional<KadKeyKind> kind_of(bool provider_shapes, std::string_view key) {
  auto match = parse_kad_key(provider_shapes, as_bytes(key));
  if (!match) return std::nullopt;
  return match->shape->kind;
}

TEST(KadRecordKeys, BuildersPutTheirPrefixBeforeTheUncheckedText) {
  EXPECT_EQ(as_text(group_record_key(kGroupId)), "grp:" + kGroupId);
  // The text is not a valid group id, yet the builder takes it; judging the text is left to the
  // parser.
  EXPECT_EQ(as_text(group_member_record_key("anything")), "grp-member:anything");
  EXPECT_EQ(as_text(media_record_key(kCid)), "media:" + kCid);
}

TEST(KadRecordKeys, TableHoldsTheFiveShapesInOrder) {
  auto table = kad_key_table();
  // The lengths of "grp:", "media:", "grp-member:", "corvetail/pin/" and "camp/", in the order of
  // the enum. The loop runs to the table's size, so a new shape needs its length added here.
  const std::array<std::size_t, 5> prefix_lengths{4, 6, 11, 14, 5};
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(table[i].kind), i);
    EXPECT_EQ(table[i].prefix.size(), prefix_lengths[i]);
    // The first shape, the group card, is the one stored as a value, and so the one that carries a
    // check of the record itself.
    EXPECT_EQ(table[i].provider, i != 0);
    EXPECT_EQ(table[i].record_check != nullptr, i == 0);
  }
}

// Each key is parsed in both ways, and the two expectations are never both set: a key is for
// providers or for values.
struct KeyCase {
  std::string key;
  std::optional<KadKeyKind> as_provider;
  std::optional<KadKeyKind> as_value;
};

TEST(KadRecordKeys, ParsesEveryShapeAndRefusesNearMisses) {
  // Group ids take exactly 32 hex digits and content ids exactly 64, in either case. A camp name
  // has 1 to 64 characters from ASCII letters, digits, dot, hyphen and underscore. The rows sit on
  // each side of these limits.
  const std::vector<KeyCase> cases = {
      {"grp:" + kGroupId, std::nullopt, KadKeyKind::GroupCard},
      {"grp:" + std::string(32, 'F'), std::nullopt, KadKeyKind::GroupCard},
      {"grp:" + std::string(31, 'a'), std::nullopt, std::nullopt},
      {"grp:" + std::string(33, 'a'), std::nullopt, std::nullopt},
      {"grp:", std::nullopt, std::nullopt},
      {"media:" + kCid, KadKeyKind::Media, std::nullopt},
      {"media:" + std::string(64, 'E'), KadKeyKind::Media, std::nullopt},
      {"media:" + std::string(63, 'a'), std::nullopt, std::nullopt},
      {"media:" + std::string(65, 'a'), std::nullopt, std::nullopt},
      {"media:" + std::string(63, 'a') + "g", std::nullopt, std::nullopt},
      {"grp-member:" + kGroupId, KadKeyKind::GroupMember, std::nullopt},
      {"grp-member:", std::nullopt, std::nullopt},
      {"grp-member:" + kGroupId + "0", std::nullopt, std::nullopt},
      {"corvetail/pin/" + kGroupId, KadKeyKind::Pin, std::nullopt},
      {"corvetail/pin/" + std::string(32, 'z'), std::nullopt, std::nullopt},
      {"camp/", std::nullopt, std::nullopt},
      {"camp/a", KadKeyKind::Camp, std::nullopt},
      {"camp/Az09-._", KadKeyKind::Camp, std::nullopt},
      {"camp/" + std::string(64, 'x'), KadKeyKind::Camp, std::nullopt},
      {"camp/" + std::string(65, 'x'), std::nullopt, std::nullopt},
      {"camp/a/b", std::nullopt, std::nullopt},
      {"camp/a b", std::nullopt, std::nullopt},
      {"camp/ñ", std::nullopt, std::nullopt},
      {"other:" + kGroupId, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(true, c.key), c.as_provider) << c.key;
    EXPECT_EQ(kind_of(false, c.key), c.as_value) << c.key;
  }
}

TEST(KadRecordKeys, ValueIsTheTextAfterThePrefix) {
  auto match = parse_kad_key(true, as_bytes("camp/meeting.point"));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->value, "meeting.point");
}

TEST(KadRecordKeys, KeyThatIsNotUtf8MatchesNoShape) {
  Bytes key = to_bytes("camp/a");
  // The byte 0xff cannot occur in UTF-8, so a key that would be a valid camp name without it is
  // refused.
  key.push_back(0xff);
  EXPECT_FALSE(parse_kad_key(true, key));
  Bytes media = to_bytes("media:");
  // 6 bytes of prefix and 64 more give the right length for a media key, which leaves the bad text
  // as the reason for refusal.
  media.resize(70, 0xc3);
  EXPECT_FALSE(kad_key_shape_filter(media));
}

class KadAdmissionTest : public ::testing::Test {
 protected:
  KadAdmissionTest() : keypair_(p2p::Keypair::generate_ed25519()) {
    group_.id = kGroupId;
    group_.name = "Cumbre";
    key_.fill(0x17);
  }
  // Seals a real card for the given id with the fixture's key pair, working on a copy so that the
  // shared group keeps its own id.
  Bytes card_of(const std::string& group_id) {
    Group group = group_;
    group.id = group_id;
    auto card = make_sealed_group_card(group, key_, 1, p2p::PeerId::from_public_key(keypair_.public_key()), keypair_);
    EXPECT_TRUE(card);
    return encode_sealed_group_card(*card);
  }

  p2p::Keypair keypair_;
  Group group_;
  GroupKeyBytes key_{};
};

TEST_F(KadAdmissionTest, GroupCardIsAdmittedOnlyUnderItsOwnGroupKey) {
  const Bytes card = card_of(kGroupId);
  EXPECT_TRUE(kad_group_card_filter(group_record_key(kGroupId), card));
  // The card is intact; it is refused because the id in the key is not the one inside the card.
  EXPECT_FALSE(kad_group_card_filter(group_record_key("fedcba9876543210fedcba9876543210"), card));
  EXPECT_FALSE(kad_group_card_filter(group_record_key(kGroupId), to_bytes("not a card")));
}

TEST_F(KadAdmissionTest, ValuesUnderProviderKeysAreRefused) {
  // A card that is valid under its own key, so the refusals come from the kind of key.
  const Bytes card = card_of(kGroupId);
  EXPECT_FALSE(kad_group_card_filter(media_record_key(kCid), card));
  EXPECT_FALSE(kad_group_card_filter(group_member_record_key(kGroupId), card));
}

TEST_F(KadAdmissionTest, ProviderRecordsOnlyUnderProviderShapes) {
  EXPECT_FALSE(kad_key_shape_filter(group_record_key(kGroupId)));
  EXPECT_TRUE(kad_key_shape_filter(media_record_key(kCid)));
  EXPECT_TRUE(kad_key_shape_filter(group_member_record_key(kGroupId)));
}

TEST(KadStoreLimits, ByteCapIsAnEighthOfMemoryWithinBounds) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // An eighth of 2048 MiB is 256. For 256 MiB it would be 32, raised to the floor of 64; for 8192
  // MiB it would be 1024, lowered to the ceiling of 512. Zero memory gives 128 instead of the
  // floor, unlike a single byte.
  EXPECT_EQ(kad_store_byte_cap(2048 * kMiB), 256 * kMiB);
  EXPECT_EQ(kad_store_byte_cap(256 * kMiB), 64 * kMiB);
  EXPECT_EQ(kad_store_byte_cap(8192 * kMiB), 512 * kMiB);
  EXPECT_EQ(kad_store_byte_cap(0), 128 * kMiB);
  EXPECT_EQ(kad_store_byte_cap(1), 64 * kMiB);
}

TEST(KadStoreLimits, ThisMachineReportsItsMemory) { EXPECT_GT(machine_total_memory(), 0u); }

}  // namespace
}  // namespace corvetail::core
