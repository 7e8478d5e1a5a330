#include "p2p/protocols/gossipsub/authorship.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "p2p/protocols/gossipsub/types.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using std::chrono::system_clock;

TEST(GossipAuthorship, SignedIdentityNumbersFromTheClock) {
  const Keypair keypair = Keypair::generate_ed25519();
  const auto now = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  auto identity = publish_identity_from_authenticity(authenticity::Signed{keypair}, now);
  auto* signing = std::get_if<identity::Signing>(&identity);
  ASSERT_NE(signing, nullptr);
  EXPECT_EQ(signing->author, PeerId::from_public_key(keypair.public_key()));
  EXPECT_FALSE(signing->inline_key);  // an Ed25519 key lives inside the id
  EXPECT_EQ(signing->last_sequence.next(), 1'700'000'000'000'000'001u);
  EXPECT_EQ(signing->last_sequence.next(), 1'700'000'000'000'000'002u);
}

TEST(GossipAuthorship, OtherAuthenticitiesMapToTheirIdentity) {
  const PeerId author = PeerId::random();
  auto fixed = publish_identity_from_authenticity(authenticity::FixedAuthor{author});
  ASSERT_TRUE(std::holds_alternative<identity::FixedAuthor>(fixed));
  EXPECT_EQ(std::get<identity::FixedAuthor>(fixed).author, author);
  EXPECT_TRUE(std::holds_alternative<identity::RandomSource>(
      publish_identity_from_authenticity(authenticity::RandomSource{})));
  EXPECT_TRUE(
      std::holds_alternative<identity::Anonymous>(publish_identity_from_authenticity(authenticity::Anonymous{})));
}

TEST(GossipAuthorshipDeathTest, FatalLimits) {
  EXPECT_DEATH(publish_identity_from_authenticity(authenticity::Signed{Keypair::generate_ed25519()},
                                                  system_clock::time_point(std::chrono::seconds(-1))),
               "time to be linear");
  SequenceCounter counter(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(counter.next(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_DEATH(counter.next(), "to not exhaust u64 space for sequence numbers");
}

TEST(GossipAuthorship, EncodedLengthAndDebugForms) {
  RawMessage anonymous;
  anonymous.data = {1, 2, 3};
  anonymous.topic = TopicHash{"t"};
  EXPECT_EQ(anonymous.encoded_len(), 5u + 3u);

  RawMessage numbered = anonymous;
  numbered.sequence_number = 1;
  RawMessage largest = anonymous;
  largest.sequence_number = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(numbered.encoded_len(), anonymous.encoded_len() + 10);
  EXPECT_EQ(numbered.encoded_len(), largest.encoded_len());

  EXPECT_EQ(MessageId{}.debug(), "MessageId()");
  EXPECT_EQ((MessageId{{0x0A, 0xFF}}.debug()), "MessageId(0aff)");
  EXPECT_EQ((PublishError{PublishError::Kind::InsufficientPeers, {}, {}}.debug()), "InsufficientPeers");
  EXPECT_EQ((PublishError{PublishError::Kind::SigningError, SigningError{"bad", {}}, {}}.debug()),
            "SigningError(Key signing error: bad)");
  EXPECT_EQ((SubscribeError{SubscribeError::Kind::NotAllowed, {}}.debug()), "NotAllowed");
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
