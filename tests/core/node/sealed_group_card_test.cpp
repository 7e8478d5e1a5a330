/*
 * Seals a small group into a signed card and checks what comes back when it is encoded, decoded,
 * altered and opened. The cards start from one fixture, so a test changes a single thing and can
 * tie the resulting error to it. Decoding looks at the header and the encoding,
 * `is_group_card_record` judges a record without the key, and opening needs the group key and also
 * checks the label, the signature and the publisher. The last tests cover whose card may name the
 * creator, and the call that decodes and opens in one step.
 */
#include "core/node/sealed_group_card.hpp"

#include <gtest/gtest.h>

namespace corvetail::core {
namespace {

// GoogleTest builds a new fixture for each test, so tests may change `group_` freely without
// touching one another.
class SealedGroupCardTest : public ::testing::Test {
 protected:
  SealedGroupCardTest() : keypair_(p2p::Keypair::generate_ed25519()) {
    group_.id = "group-a";
    group_.name = "Montaña";
    group_.tags = {"x", "y"};
    key_.fill(0x42);
    other_key_.fill(0x43);
  }

  // Seals the current `group_` under key version 3. A test that writes the signing text itself has
  // to repeat that 3 and the id "group-a".
  SealedGroupCard make() {
    auto card = make_sealed_group_card(group_, key_, 3, publisher(), keypair_);
    EXPECT_TRUE(card);
    return *card;
  }
  // The publisher id is derived from the key that signs, which ties a card's signature to the
  // publisher it names.
  p2p::PeerId publisher() const { return p2p::PeerId::from_public_key(keypair_.public_key()); }

  p2p::Keypair keypair_;
  Group group_;
  GroupKeyBytes key_{};
  GroupKeyBytes other_key_{};
};

TEST_F(SealedGroupCardTest, MadeCardRoundTripsAndOpens) {
  auto card = make();
  EXPECT_EQ(card.group_id, "group-a");
  EXPECT_EQ(card.key_version, 3u);
  EXPECT_EQ(card.publisher, publisher().to_bytes());
  EXPECT_EQ(card.signature.size(), 64u);
  EXPECT_GT(card.sealed_at, 0u);

  auto bytes = encode_sealed_group_card(card);
  // The encoding opens with a five-byte header: four letters and then 0x31, the character '1'.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{'C', 'S', 'G', 'C', 0x31}));
  auto decoded = decode_sealed_group_card(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, card);
  // The whole group is compared. This one names no creator, so opening has no creator name to
  // withhold.
  EXPECT_EQ(open_sealed_group_card(*decoded, key_), group_);
  EXPECT_TRUE(is_group_card_record("group-a", bytes));
  EXPECT_FALSE(is_group_card_record("group-b", bytes));
}

TEST_F(SealedGroupCardTest, TwoCardsOfOneGroupDifferButOpenAlike) {
  auto first = make();
  auto second = make();
  // Sealing the same group twice under the same key gives different bodies, so two sealed cards
  // cannot be compared to learn whether the group changed; open them first. The signature covers
  // the body and so differs too.
  EXPECT_NE(first.sealed_body, second.sealed_body);
  EXPECT_NE(first.signature, second.signature);
  EXPECT_EQ(open_sealed_group_card(first, key_), open_sealed_group_card(second, key_));
}

TEST_F(SealedGroupCardTest, SigningTextIsLowerCaseHexOfTheWholeBody) {
  // Two digits per byte, with leading zeros kept: 0x00 gives "00", 0xab "ab" and 0xff "ff". The
  // body stands in the text in full, not as a digest.
  EXPECT_EQ(card_signing_text("g", 7, Bytes{0x00, 0xab, 0xff}), "card-v1:g:7:00abff");
}

TEST_F(SealedGroupCardTest, GroupWithoutIdGivesNoCard) {
  group_.id.clear();
  EXPECT_EQ(make_sealed_group_card(group_, key_, 1, publisher(), keypair_).error(), GroupCardError::NoGroupId);
}

TEST_F(SealedGroupCardTest, HeaderDecides) {
  // The three refusals are a header one byte short, another last byte, and a wrong fourth letter.
  // All are NotACard, while a good header followed by bytes that do not decode is Malformed.
  EXPECT_EQ(decode_sealed_group_card(Bytes{'C', 'S', 'G', 'C'}).error(), GroupCardError::NotACard);
  EXPECT_EQ(decode_sealed_group_card(Bytes{'C', 'S', 'G', 'C', 0x32}).error(), GroupCardError::NotACard);
  EXPECT_EQ(decode_sealed_group_card(Bytes{'C', 'S', 'G', 'X', 0x31}).error(), GroupCardError::NotACard);
  // A bare header decodes to a default card. It is still no valid record, even when the id asked
  // for is empty like the card's own.
  auto empty = decode_sealed_group_card(Bytes{'C', 'S', 'G', 'C', 0x31});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, SealedGroupCard{});
  EXPECT_FALSE(is_group_card_record("", Bytes{'C', 'S', 'G', 'C', 0x31}));
  EXPECT_EQ(decode_sealed_group_card(Bytes{'C', 'S', 'G', 'C', 0x31, 0x0a, 0x05}).error(), GroupCardError::Malformed);
}

TEST_F(SealedGroupCardTest, ShortSealedBodies) {
  auto card = make();
  // Twelve bytes is the longest body that counts as too short. At 13 the record check, which has
  // no key, lets the card through, and only opening it fails.
  card.sealed_body.resize(12);
  EXPECT_FALSE(is_group_card_record("group-a", encode_sealed_group_card(card)));
  EXPECT_EQ(open_sealed_group_card(card, key_).error(), GroupCardError::BodyTooShort);
  for (std::size_t size : {13u, 27u}) {
    card.sealed_body.resize(size, 1);
    EXPECT_TRUE(is_group_card_record("group-a", encode_sealed_group_card(card)));
    // The signature was made over the full body and no longer fits either, yet the failed opening
    // is what gets reported.
    EXPECT_EQ(open_sealed_group_card(card, key_).error(), GroupCardError::OpenFailed);
  }
}

TEST_F(SealedGroupCardTest, TamperedCardsDoNotOpen) {
  auto relabelled = make();
  // Only the outer label changes; the sealed body still holds "group-a". The signing text contains
  // the id as well, but the expected error is WrongGroup, not BadSignature.
  relabelled.group_id = "group-b";
  EXPECT_FALSE(is_group_card_record("group-a", encode_sealed_group_card(relabelled)));

  auto foreign_signature = make();
  auto stranger = p2p::Keypair::generate_ed25519();
  // The text signed is exactly the one `make()` signs, with the same id, version and body, so the
  // key is the only thing wrong with this signature.
  foreign_signature.signature =
      *stranger.sign(as_bytes(card_signing_text("group-a", 3, foreign_signature.sealed_body)));

  auto other_version = make();
  // The body still opens with `key_`, but the signing text now reads version 4 where version 3 was
  // signed.
  other_version.key_version = 4;

  auto hashed_publisher = make();
  // Two prefix bytes and 32 more have the shape of a SHA-256 multihash. An id of that kind holds
  // only a hash of the public key, so there is no key in it to check the signature with.
  hashed_publisher.publisher = Bytes{0x12, 0x20};
  hashed_publisher.publisher.resize(34, 7);

  struct Case {
    const char* what;
    SealedGroupCard card;
    const GroupKeyBytes& key;
    GroupCardError error;
  };
  const Case cases[] = {
      {"relabelled", relabelled, key_, GroupCardError::WrongGroup},
      {"foreign signature", foreign_signature, key_, GroupCardError::BadSignature},
      {"other key version", other_version, key_, GroupCardError::BadSignature},
      {"hashed publisher id", hashed_publisher, key_, GroupCardError::UnknownPublisher},
      {"other group key", make(), other_key_, GroupCardError::OpenFailed},
  };
  for (const Case& c : cases) {
    auto opened = open_sealed_group_card(c.card, c.key);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what << ": " << to_string(opened.error());
  }
}

// Every member seals a card of its own from its row, and a member's card can copy the creator's
// true facts beside any name: the creator's name comes only with a card signed by the creator
// it names.
TEST_F(SealedGroupCardTest, OnlyTheCreatorsOwnCardNamesTheCreator) {
  // The member has its own signing key but seals with the same group key, so both kinds of card
  // open alike and differ only in who signed.
  const auto member = p2p::Keypair::generate_ed25519();
  const auto member_id = p2p::PeerId::from_public_key(member.public_key());
  struct Case {
    const char* what;
    Bytes creator;  // as the card names it
    bool by_member;
    std::string name;
  };
  // The rule traced through the rows: the name survives when the creator id equals the publisher's
  // id. In the second row the creator is the fixture's publisher but the member signs, so "Ana" is
  // dropped while the id stays.
  const Case cases[] = {
      {"the creator's own card", publisher().to_bytes(), false, "Ana"},
      {"a member's card copying the creator", publisher().to_bytes(), true, ""},
      {"a member's card naming itself, its own word of no creator it proves", member_id.to_bytes(), true, "Ana"},
      {"a card naming no creator", {}, false, ""},
  };
  for (const Case& c : cases) {
    group_.creator_peer_id = c.creator;
    // The name is "Ana" in every row before sealing, so an empty name afterwards can only come
    // from the opening.
    group_.creator_name = "Ana";
    auto card = c.by_member ? make_sealed_group_card(group_, key_, 3, member_id, member)
                            : make_sealed_group_card(group_, key_, 3, publisher(), keypair_);
    ASSERT_TRUE(card) << c.what;
    const auto opened = open_sealed_group_card(*card, key_);
    ASSERT_TRUE(opened) << c.what;
    EXPECT_EQ(opened->creator_name, c.name) << c.what;
    EXPECT_EQ(opened->creator_peer_id, c.creator) << c.what;
    // The same rule has to hold on the path that starts from encoded bytes, not just for a card
    // already decoded.
    EXPECT_EQ(std::get<Group>(decode_and_open_group_card(encode_sealed_group_card(*card), key_).value()).creator_name,
              c.name)
        << c.what << ", as the hash table's record";
  }
}

TEST_F(SealedGroupCardTest, DecodeAndOpen) {
  auto bytes = encode_sealed_group_card(make());
  // Without a key the result is the card, still sealed; with one it is the group. A wrong key is
  // an error and does not fall back to the sealed card.
  auto sealed = decode_and_open_group_card(bytes, std::nullopt);
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(std::holds_alternative<SealedGroupCard>(*sealed));
  auto opened = decode_and_open_group_card(bytes, key_);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::get<Group>(*opened), group_);
  EXPECT_EQ(decode_and_open_group_card(bytes, other_key_).error(), GroupCardError::OpenFailed);
  EXPECT_EQ(decode_and_open_group_card(Bytes{1, 2, 3}, std::nullopt).error(), GroupCardError::NotACard);
}

}  // namespace
}  // namespace corvetail::core
