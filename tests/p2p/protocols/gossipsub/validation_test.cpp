/*
 * Checks how a received gossipsub message is accepted or refused under each validation mode. Most
 * tests take a correctly signed message from one shared author, alter a single field and look at
 * the outcome, so the reported error can be traced to that field. The helpers accepted and
 * rejected assert which kind of outcome came back and unwrap it. The closing tests run whole
 * frames through to_received_rpc, which sorts good messages from bad ones and hands signature
 * verification on to its caller.
 */
#include "p2p/protocols/gossipsub/validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p2p/identity/keypair.hpp"
#include "p2p/protocols/gossipsub/gossip_codec.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

// The id is computed from the keypair, so the keypair has to be declared first.
struct Author {
  Keypair keypair = Keypair::generate_ed25519();
  PeerId id = PeerId::from_public_key(keypair.public_key());

  // The signature comes last because it covers the fields set before it, and changing one of those
  // afterwards invalidates it. A test that needs an odd sequence number passes it in, so the
  // message is still correctly signed and the sequence number is its one oddity. No value leaves
  // the field out, while empty Bytes write it as present and empty.
  proto::Message signed_message(std::optional<Bytes> seqno = sequence_number_bytes(7)) const {
    proto::Message message;
    message.from = id.to_bytes();
    message.data = Bytes{1, 2, 3};
    message.seqno = std::move(seqno);
    message.topic = "crvt3/directory";
    message.signature = keypair.sign(signed_bytes(message)).value();
    return message;
  }
};

const Author author;

// EXPECT is used because ASSERT cannot appear in a function that returns a value. On the wrong
// kind of outcome an empty message is returned, so the test goes on to report failures instead of
// throwing from std::get.
RawMessage accepted(const ValidationOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<RawMessage>(outcome));
  return std::holds_alternative<RawMessage>(outcome) ? std::get<RawMessage>(outcome) : RawMessage{};
}

// The fallback is an error that no test here expects, so a comparison after a wrong outcome fails
// as well.
ValidationError rejected(const ValidationOutcome& outcome) {
  EXPECT_TRUE(std::holds_alternative<RejectedMessage>(outcome));
  return std::holds_alternative<RejectedMessage>(outcome) ? std::get<RejectedMessage>(outcome).error
                                                          : ValidationError::TransformFailed;
}

TEST(GossipValidation, SignedMessageIsAcceptedWithAuthorAndSequence) {
  const auto message = author.signed_message();
  for (auto mode : {ValidationMode::RequireSignature, ValidationMode::CheckIfPresent}) {
    const RawMessage raw = accepted(validate_message(message, mode));
    EXPECT_EQ(raw.source, author.id);
    EXPECT_EQ(raw.sequence_number, 7u);
    EXPECT_EQ(raw.signature, message.signature);
    EXPECT_EQ(raw.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(raw.topic, TopicHash{"crvt3/directory"});
    // Passing these checks does not set the validated flag.
    EXPECT_FALSE(raw.validated);
  }
}

TEST(GossipValidation, SignedBytesArePrefixAndUnsignedEncoding) {
  proto::Message message;
  message.data = Bytes{0xAA};
  message.topic = "t";
  message.signature = Bytes{1};
  message.key = Bytes{2};
  const std::string prefix = "libp2p-pubsub:";
  Bytes expected(prefix.begin(), prefix.end());
  // The prefix is followed by the message encoding without signature and key: data as 12 01 AA and
  // topic as 22 01 't'. Leaving out the key is what allows a key to be attached to a message after
  // signing.
  expected.insert(expected.end(), {0x12, 0x01, 0xAA, 0x22, 0x01, 't'});
  EXPECT_EQ(signed_bytes(message), expected);
}

TEST(GossipValidation, RequireSignatureOutcomes) {
  // An empty sequence number is accepted and yields no number, whereas a missing one is refused
  // further down as EmptySequenceNumber.
  auto empty_seqno = author.signed_message(Bytes{});
  const RawMessage no_sequence = accepted(validate_message(empty_seqno, ValidationMode::RequireSignature));
  EXPECT_FALSE(no_sequence.sequence_number);
  EXPECT_EQ(no_sequence.source, author.id);

  auto short_seqno = author.signed_message(Bytes{0, 0, 0, 1});
  auto outcome = validate_message(short_seqno, ValidationMode::RequireSignature);
  EXPECT_EQ(rejected(outcome), ValidationError::InvalidSequenceNumber);
  // The refused copy keeps its signature when the sequence number was at fault. After a failed
  // signature check, as in the tampered case below, the signature is gone.
  EXPECT_EQ(std::get<RejectedMessage>(outcome).message.signature, short_seqno.signature);

  EXPECT_EQ(rejected(validate_message(author.signed_message(std::nullopt), ValidationMode::RequireSignature)),
            ValidationError::EmptySequenceNumber);

  auto no_from = author.signed_message();
  no_from.from.reset();
  EXPECT_EQ(rejected(validate_message(no_from, ValidationMode::RequireSignature)), ValidationError::InvalidSignature);

  // A SHA2-256 id names no key; without a key field nothing can be verified.
  auto hashed = author.signed_message();
  // The layout is a multihash: 0x12 names SHA2-256 and 0x20 announces a 32-byte digest, which
  // together make 34 bytes.
  hashed.from = Bytes(34, 0x11);
  (*hashed.from)[0] = 0x12;
  (*hashed.from)[1] = 0x20;
  EXPECT_EQ(rejected(validate_message(hashed, ValidationMode::RequireSignature)), ValidationError::InvalidSignature);

  auto tampered = author.signed_message();
  tampered.data = Bytes{9};
  auto bad = validate_message(tampered, ValidationMode::RequireSignature);
  EXPECT_EQ(rejected(bad), ValidationError::InvalidSignature);
  EXPECT_FALSE(std::get<RejectedMessage>(bad).message.signature);

  auto other_author = author.signed_message();
  // The sender id is part of the signed bytes, so the old signature no longer fits.
  other_author.from = PeerId::random().to_bytes();
  EXPECT_EQ(rejected(validate_message(other_author, ValidationMode::RequireSignature)),
            ValidationError::InvalidSignature);
}

TEST(GossipValidation, KeyFieldIsPreferredAndAnUndecodableOneFallsBackToTheId) {
  auto with_key = author.signed_message();
  with_key.key = author.keypair.public_key().encode_protobuf();
  EXPECT_EQ(accepted(validate_message(with_key, ValidationMode::RequireSignature)).key, with_key.key);

  auto garbage_key = author.signed_message();
  // These bytes do not decode as a key. An Ed25519 peer id contains its public key, so
  // verification can still use the one from the id.
  garbage_key.key = Bytes{0xFF, 0x00};
  accepted(validate_message(garbage_key, ValidationMode::RequireSignature));

  auto foreign_key = author.signed_message();
  foreign_key.key = Keypair::generate_ed25519().public_key().encode_protobuf();
  // A key that decodes but belongs to someone else is refused without falling back, even though
  // the id would have supplied the right one.
  EXPECT_EQ(rejected(validate_message(foreign_key, ValidationMode::RequireSignature)),
            ValidationError::InvalidSignature);
}

TEST(GossipValidation, CheckIfPresentChecksOnlyWhatIsThere) {
  // With no signature, sender or sequence number there is nothing to check, and the message passes
  // with those fields empty.
  proto::Message bare;
  bare.data = Bytes{1};
  const RawMessage raw = accepted(validate_message(bare, ValidationMode::CheckIfPresent));
  EXPECT_FALSE(raw.source);
  EXPECT_FALSE(raw.sequence_number);

  auto bad_signature = author.signed_message();
  bad_signature.signature = Bytes(64, 0);
  EXPECT_EQ(rejected(validate_message(bad_signature, ValidationMode::CheckIfPresent)),
            ValidationError::InvalidSignature);

  proto::Message bad_source = bare;
  // The sender is parsed even without a signature, so a malformed id is refused as such and not as
  // a signature failure.
  bad_source.from = Bytes{1, 2, 3};
  EXPECT_EQ(rejected(validate_message(bad_source, ValidationMode::CheckIfPresent)), ValidationError::InvalidPeerId);

  proto::Message bad_source_with_seq = bad_source;
  bad_source_with_seq.seqno = sequence_number_bytes(5);
  auto outcome = validate_message(bad_source_with_seq, ValidationMode::CheckIfPresent);
  EXPECT_EQ(rejected(outcome), ValidationError::InvalidPeerId);
  // The number survives in the refused copy, so a bad sender does not erase a sequence number that
  // could be read.
  EXPECT_EQ(std::get<RejectedMessage>(outcome).message.sequence_number, 5u);
}

TEST(GossipValidation, AnonymousRejectsTheFirstAuthorshipFieldPresent) {
  struct Case {
    const char* name;
    bool signature, seqno, from;
    std::optional<ValidationError> expected;
  };
  // The second case fixes the order: with both fields present the signature is reported first.
  // Presence alone counts, which is why empty Bytes for seqno or from are enough to be refused.
  const std::vector<Case> cases = {
      {"none", false, false, false, std::nullopt},
      {"signature and seqno", true, true, false, ValidationError::SignaturePresent},
      {"seqno", false, true, false, ValidationError::SequenceNumberPresent},
      {"empty from", false, false, true, ValidationError::MessageSourcePresent},
  };
  for (const auto& c : cases) {
    proto::Message message;
    if (c.signature) message.signature = Bytes{1};
    if (c.seqno) message.seqno = Bytes{};
    if (c.from) message.from = Bytes{};
    // A key is set in all cases, including the accepted one, so it does not count as an authorship
    // field. It is also kept in refused messages, while the signature is removed.
    message.key = Bytes{4};
    auto outcome = validate_message(message, ValidationMode::Anonymous);
    if (!c.expected) {
      EXPECT_TRUE(std::holds_alternative<RawMessage>(outcome)) << c.name;
      // An accepted outcome holds no RejectedMessage, so the checks below would throw.
      continue;
    }
    EXPECT_EQ(rejected(outcome), *c.expected) << c.name;
    const auto& raw = std::get<RejectedMessage>(outcome).message;
    EXPECT_FALSE(raw.signature) << c.name;
    EXPECT_EQ(raw.key, Bytes{4}) << c.name;
  }
}

TEST(GossipValidation, NoChecksKeepsSignatureAndDropsAuthorship) {
  auto message = author.signed_message();
  // Two arbitrary bytes replace the valid signature, and the message still passes with them
  // unchanged. Sender and sequence number are dropped although both are well formed.
  message.signature = Bytes{0xDE, 0xAD};
  const RawMessage raw = accepted(validate_message(message, ValidationMode::NoChecks));
  EXPECT_EQ(raw.signature, (Bytes{0xDE, 0xAD}));
  EXPECT_FALSE(raw.source);
  EXPECT_FALSE(raw.sequence_number);
}

TEST(GossipValidation, FrameKeepsGoodMessagesAroundARejectedOne) {
  proto::RPC rpc;
  // The middle message is properly signed but has a one-byte sequence number. It must drop out
  // alone, leaving 1 and 3 in their original order and the subscription untouched.
  rpc.publish = {author.signed_message(sequence_number_bytes(1)), author.signed_message(Bytes{1}),
                 author.signed_message(sequence_number_bytes(3))};
  rpc.subscriptions = {proto::SubOpts{true, "t"}};
  const ReceivedRpc received = to_received_rpc(rpc, ValidationMode::RequireSignature);
  ASSERT_EQ(received.rpc.messages.size(), 2u);
  EXPECT_EQ(received.rpc.messages[0].sequence_number, 1u);
  EXPECT_EQ(received.rpc.messages[1].sequence_number, 3u);
  ASSERT_EQ(received.invalid_messages.size(), 1u);
  EXPECT_EQ(received.invalid_messages[0].error, ValidationError::InvalidSequenceNumber);
  EXPECT_EQ(received.rpc.subscriptions.size(), 1u);
}

// A frame leaves each signature's verification to the behaviour, which skips it for copies
// already seen; a signature that cannot be checked at all is refused at once.
TEST(GossipValidation, FrameLeavesEachSignatureVerificationToTheBehaviour) {
  proto::RPC rpc;
  auto tampered = author.signed_message(sequence_number_bytes(2));
  tampered.data = Bytes{9};
  auto unsigned_message = author.signed_message(sequence_number_bytes(3));
  // Without a signature there is nothing to verify later, so this message goes straight to
  // invalid_messages and takes no slot in pending_signatures.
  unsigned_message.signature.reset();
  rpc.publish = {author.signed_message(sequence_number_bytes(1)), tampered, unsigned_message};
  const ReceivedRpc received = to_received_rpc(rpc, ValidationMode::RequireSignature);
  // The tampered message is still listed as good at this stage. Entries of pending_signatures
  // match rpc.messages by index, and it is verify() on entry 1 that exposes the change, so a
  // caller must run it before relying on the message.
  ASSERT_EQ(received.rpc.messages.size(), 2u);
  ASSERT_EQ(received.pending_signatures.size(), 2u);
  ASSERT_TRUE(received.pending_signatures[0] && received.pending_signatures[1]);
  EXPECT_TRUE(received.pending_signatures[0]->verify());
  EXPECT_FALSE(received.pending_signatures[1]->verify());
  EXPECT_EQ(received.rpc.messages[1].source, author.id);
  ASSERT_EQ(received.invalid_messages.size(), 1u);
  EXPECT_EQ(received.invalid_messages[0].error, ValidationError::InvalidSignature);
  EXPECT_FALSE(received.invalid_messages[0].message.source);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
