/*
 * Covers the moderation records as Protobuf bytes and as signed statements. The ModerationRecords
 * tests encode and decode likes, reports, group deletions and media withdrawals, read a tombstone
 * out of a gossip envelope and hold field lengths to their caps. The ModerationSigning tests sign
 * a record with the fixture's key, change a field and verify again, which shows what the signature
 * covers. Signing fills in both the peer id and the signature, so it has to run after the signed
 * values are set and before verification.
 */
#include "core/records/moderation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "p2p/identity/peer_id.hpp"

namespace corvetail::core {
namespace {

TEST(ModerationRecords, RoundTrips) {
  ContentLike like{"id", "m", "g", Bytes(38, 1), 0.75, 1'700'000'000, Bytes(64, 2)};
  auto like_back = decode_content_like(encode_content_like(like));
  ASSERT_TRUE(like_back);
  EXPECT_EQ(*like_back, like);

  // The timestamp is negative on purpose: its sign has to survive the trip too.
  ContentReport report{"id", "m", "g", Bytes(38, 1), 0.5, "spam", -5, Bytes(64, 2)};
  auto report_back = decode_content_report(encode_content_report(report));
  ASSERT_TRUE(report_back);
  EXPECT_EQ(*report_back, report);

  DeleteGroupSignal group{"g", Bytes(38, 1), 7, Bytes(64, 2)};
  auto group_back = decode_delete_group_signal(encode_delete_group_signal(group));
  ASSERT_TRUE(group_back);
  EXPECT_EQ(*group_back, group);

  DeleteMediaSignal media{"m", "g", "cid", Bytes(38, 1), 9, Bytes(64, 2)};
  auto media_back = decode_delete_media_signal(encode_delete_media_signal(media));
  ASSERT_TRUE(media_back);
  EXPECT_EQ(*media_back, media);
}

TEST(ModerationRecords, ZeroScoreIsNotWrittenButNanIs) {
  ContentLike like;
  // A score equal to 0.0 counts as the default and takes no bytes; a reader gets zero back from
  // the missing field. NaN is not equal to zero, so it has to be written, or it would come back as
  // 0.0.
  like.voter_score = 0.0;
  EXPECT_TRUE(encode_content_like(like).empty());
  like.voter_score = std::numeric_limits<double>::quiet_NaN();
  const Bytes encoded = encode_content_like(like);
  // One tag byte and the eight bytes of a double. The tag 0x29 is 5 * 8 + 1, field 5 as a 64-bit
  // value. The decoded score is tested with isnan because NaN doesn't equal itself.
  ASSERT_EQ(encoded.size(), 9u);
  EXPECT_EQ(encoded[0], 0x29);
  auto decoded = decode_content_like(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::isnan(decoded->voter_score));
}

TEST(ModerationRecords, TombstoneDecodesFromItsEnvelope) {
  // message_id "m", group_id "g", weighted_report_sum 2.0, hidden_at 300
  const Bytes payload = {0x0A, 0x01, 'm', 0x12, 0x01, 'g', 0x19, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x20, 0xAC, 0x02};
  // The payload is written by hand, so the decoder is held to the wire format and not to an
  // encoder. 0x19 is field 3 as a 64-bit value: 2.0 is 0x4000000000000000, sent low byte first, so
  // 0x40 comes last. 0xAC 0x02 is 44 + 2 * 128 = 300.
  const Bytes wire = encode_gossip_envelope(GossipEnvelope{envelope_type::content_tombstone, payload, Bytes(38, 1), 1});
  auto envelope = decode_gossip_envelope(wire);
  ASSERT_TRUE(envelope);
  // The literal 12 holds the number that goes over the wire, which a comparison with the named
  // constant would not do.
  ASSERT_EQ(envelope->envelope_type, 12);
  auto tombstone = decode_content_tombstone(envelope->payload);
  ASSERT_TRUE(tombstone) << tombstone.error().text();
  EXPECT_EQ(*tombstone, (ContentTombstone{"m", "g", 2.0, 300}));
}

TEST(ModerationRecords, FailuresNameTheRecord) {
  // The tag announces eight bytes for the double and one follows. Further down, 0x80 has its
  // continuation bit set with no byte after it, which is reported as a bad varint and not as an
  // underflow.
  auto like = decode_content_like(Bytes{0x29, 0x00});
  ASSERT_FALSE(like);
  EXPECT_EQ(like.error().text(), "failed to decode Protobuf message: ContentLike.voter_score: buffer underflow");
  auto media = decode_delete_media_signal(Bytes{0x28, 0x80});
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error().text(), "failed to decode Protobuf message: DeleteMediaSignal.timestamp: invalid varint");
}

// A peer's record is bounded field by field where it is read: a withdrawal whose id fills the
// 5 MiB a history page's list allows one entry would be kept and served on otherwise.
TEST(ModerationRecords, FieldsPastTheirCapsRefuseTheRecord) {
  const std::size_t huge = 4u << 20;
  struct Case {
    const char* field;
    std::function<Bytes(std::size_t)> record;  // the record with that field of the given length
    std::size_t cap;
    std::function<bool(ByteView)> decodes;
  };
  const auto media = [](ByteView b) { return decode_delete_media_signal(b).has_value(); };
  const auto like = [](ByteView b) { return decode_content_like(b).has_value(); };
  const auto report = [](ByteView b) { return decode_content_report(b).has_value(); };
  // Turns a change to one field into a function from length to encoded record. The other fields
  // keep short valid values, so a refusal can only come from the field under test.
  const auto signal = [](auto change) {
    return [change](std::size_t n) {
      DeleteMediaSignal s{"m", "g", "cid", Bytes(38, 1), 9, Bytes(64, 2)};
      change(s, n);
      return encode_delete_media_signal(s);
    };
  };
  // Same idea for likes. This one also fills member_proof, which the round trip above leaves
  // empty.
  const auto vote = [](auto change) {
    return [change](std::size_t n) {
      ContentLike l{"id", "m", "g", Bytes(38, 1), 0.5, 9, Bytes(64, 2), Bytes(32, 3)};
      change(l, n);
      return encode_content_like(l);
    };
  };
  const Case cases[] = {
      {"withdrawal message_id", signal([](DeleteMediaSignal& s, std::size_t n) { s.message_id.assign(n, 'm'); }),
       kSignalIdCap, media},
      {"withdrawal group_id", signal([](DeleteMediaSignal& s, std::size_t n) { s.group_id.assign(n, 'g'); }),
       kSignalGroupIdCap, media},
      {"withdrawal media_cid", signal([](DeleteMediaSignal& s, std::size_t n) { s.media_cid.assign(n, 'c'); }),
       kSignalIdCap, media},
      {"withdrawal sender", signal([](DeleteMediaSignal& s, std::size_t n) { s.sender_peer_id.assign(n, 1); }),
       kSignalPeerIdCap, media},
      {"withdrawal signature", signal([](DeleteMediaSignal& s, std::size_t n) { s.signature.assign(n, 2); }),
       kSignalSignatureCap, media},
      {"like id", vote([](ContentLike& l, std::size_t n) { l.id.assign(n, 'i'); }), kSignalIdCap, like},
      {"like message_id", vote([](ContentLike& l, std::size_t n) { l.message_id.assign(n, 'm'); }), kSignalIdCap,
       like},
      {"like member_proof", vote([](ContentLike& l, std::size_t n) { l.member_proof.assign(n, 3); }), kLikeProofCap,
       like},
      {"report reason",
       [](std::size_t n) {
         return encode_content_report(ContentReport{"id", "m", "g", Bytes(38, 1), 0.5, std::string(n, 'r'), 9,
                                                    Bytes(64, 2)});
       },
       kReportReasonCap, report},
  };
  // Each field is tried at its cap, one past it and at 4 MiB. The first must pass, which proves
  // that the record is otherwise valid and that the cap itself is still allowed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_TRUE(c.decodes(c.record(c.cap))) << "at its cap";
    EXPECT_FALSE(c.decodes(c.record(c.cap + 1)));
    EXPECT_FALSE(c.decodes(c.record(huge)));
  }
  auto refused = decode_delete_media_signal(signal([](DeleteMediaSignal& s, std::size_t n) {
    s.message_id.assign(n, 'm');
  })(huge));
  ASSERT_FALSE(refused);
  // The text names the field and the limit, so kSignalIdCap is held to 128 here. The loop above
  // would follow the constant to another value without failing.
  EXPECT_EQ(refused.error().text(), "failed to decode Protobuf message: DeleteMediaSignal.message_id: longer than 128 bytes");
}

class ModerationSigning : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each test gets its own key. peer_text is
  // computed from signer and must stay declared after it, because members are initialised in
  // declaration order.
  p2p::Keypair signer = p2p::Keypair::generate_ed25519();
  std::string peer_text = p2p::PeerId::from_public_key(signer.public_key()).to_base58();
};

TEST_F(ModerationSigning, SigningTextsJoinValuesWithColons) {
  // The peer id in the record is left empty: the text takes the peer from the second argument, in
  // its printable form. The timestamp is written in decimal, with a minus sign if negative, as the
  // like below shows.
  DeleteGroupSignal signal{"G", {}, 1'700'000'000, {}};
  EXPECT_EQ(delete_group_signing_text(signal, "P"), "delete_group:G:P:1700000000");
  EXPECT_EQ(archive_signing_text(signal, "P"), "archive:G:P:1700000000");
  ContentLike like{"id", "M", "G", {}, 0.5, -3, {}};
  EXPECT_EQ(like_signing_text(like, "P"), "like:M:G:P:-3");
  ContentReport report{"id", "M", "G", {}, 0.5, "why", 4, {}};
  EXPECT_EQ(report_signing_text(report, "P"), "report:M:G:P:4");
  // The media_cid "C" does not appear in the expected text, so the signature can't cover it.
  DeleteMediaSignal media{"M", "G", "C", {}, 5, {}};
  EXPECT_EQ(delete_media_signing_text(media, "P"), "delete_media:M:G:P:5");
}

TEST_F(ModerationSigning, LikeSignatureCoversOnlyTheListedValues) {
  ContentLike like{"id", "m", "g", {}, 0.5, 1'700'000'000, {}};
  sign_like(like, signer);
  // Both fields were empty before signing. 38 bytes is the identity form of an Ed25519 peer id,
  // and 64 bytes is the length of an Ed25519 signature.
  ASSERT_EQ(like.voter_peer_id.size(), 38u);
  ASSERT_EQ(like.signature.size(), 64u);
  EXPECT_TRUE(verify_like(like));

  // Works on a copy, so each change is judged alone against the one valid signature.
  auto changed = [&](auto change) {
    ContentLike copy = like;
    change(copy);
    return verify_like(copy);
  };
  // The id and the score are not part of the signed text, so a like still verifies after they
  // change. Code that relies on the signature must not take these two values as vouched for by the
  // voter.
  EXPECT_TRUE(changed([](ContentLike& l) { l.id = "other"; }));
  EXPECT_TRUE(changed([](ContentLike& l) { l.voter_score = 0.9; }));
  EXPECT_FALSE(changed([](ContentLike& l) { l.message_id = "x"; }));
  EXPECT_FALSE(changed([](ContentLike& l) { l.group_id = "x"; }));
  EXPECT_FALSE(changed([](ContentLike& l) { l.timestamp += 1; }));
  // Verification takes the key from the record's own peer id. With another peer's id there, both
  // the key and the signed text differ from what was signed.
  EXPECT_FALSE(changed([&](ContentLike& l) {
    l.voter_peer_id = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes();
  }));
}

TEST_F(ModerationSigning, ReportAndWithdrawalSignatures) {
  ContentReport report{"id", "m", "g", {}, 0.2, "spam", 10, {}};
  sign_report(report, signer);
  EXPECT_TRUE(verify_report(report));
  // Neither the reason nor the reporter's score is signed, so both can change together. Moving the
  // timestamp from 10 to 11 changes the signed text and ends the match.
  report.reason = "changed";
  report.reporter_score = 1.0;
  EXPECT_TRUE(verify_report(report));
  report.timestamp = 11;
  EXPECT_FALSE(verify_report(report));

  DeleteMediaSignal media{"m", "g", "cid", {}, 10, {}};
  sign_delete_media(media, signer);
  EXPECT_TRUE(verify_delete_media(media));
  media.media_cid = "other";
  EXPECT_TRUE(verify_delete_media(media));
  media.group_id = "other";
  EXPECT_FALSE(verify_delete_media(media));
}

TEST_F(ModerationSigning, DeletionAndArchiveRegistrationNeverStandForEachOther) {
  DeleteGroupSignal deletion{"g", {}, 1'700'000'000, {}};
  sign_delete_group(deletion, signer);
  // Both signals have the same type and values and are signed by the same key. Only the first word
  // of the signed text differs, delete_group or archive; without it, a signature for one action
  // would also pass for the other.
  DeleteGroupSignal registration{"g", {}, 1'700'000'000, {}};
  sign_archive_registration(registration, signer);
  EXPECT_TRUE(verify_delete_group(deletion));
  EXPECT_TRUE(verify_archive_registration(registration));
  EXPECT_FALSE(verify_archive_registration(deletion));
  EXPECT_FALSE(verify_delete_group(registration));
  EXPECT_EQ(p2p::PeerId::from_bytes(deletion.creator_peer_id)->to_base58(), peer_text);
}

TEST_F(ModerationSigning, PeerIdFieldsOtherThanTheIdentityFormNeverVerify) {
  DeleteGroupSignal signal{"g", {}, 1, {}};
  sign_delete_group(signal, signer);
  DeleteGroupSignal longer = signal;
  // The extra byte makes the id 39 bytes long while the key inside is unchanged, so the length
  // itself must be checked. The empty id and the 63-byte signature below must also give false and
  // not a crash.
  longer.creator_peer_id.push_back(0);
  EXPECT_FALSE(verify_delete_group(longer));
  DeleteGroupSignal empty = signal;
  empty.creator_peer_id.clear();
  EXPECT_FALSE(verify_delete_group(empty));
  DeleteGroupSignal short_signature = signal;
  short_signature.signature.pop_back();
  EXPECT_FALSE(verify_delete_group(short_signature));
}

}  // namespace
}  // namespace corvetail::core
