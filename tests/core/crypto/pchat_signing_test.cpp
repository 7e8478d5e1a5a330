/*
 * Signs requests, accepts, delivery records and links with sample key pairs and checks that
 * verification accepts them unchanged and names the right error once something is altered.
 * Requests and accepts are verified from their encoded bytes, delivery records and links from the
 * struct. Beneath them, sign_with_domain and verify_with_domain tie a signature to a peer and to a
 * tag naming the kind of record. For received bytes the size limit comes first, then decoding and
 * the field rules, then the signature, and the expected codes depend on that order.
 */
#include "core/crypto/pchat_signing.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "../records/pchat_samples.hpp"

namespace corvetail::core {
namespace {

using namespace pchat_samples;

// keypair(1) has to be the requester of the sample, or signing fails with BadIdentity. The check
// is EXPECT because ASSERT can't be used in a function that returns a value.
ChatRequestV1 signed_request() {
  ChatRequestV1 r = request();
  EXPECT_TRUE(sign_chat_request(r, keypair(1)));
  return r;
}

ChatAcceptV1 signed_accept() {
  ChatAcceptV1 a = accept();
  EXPECT_TRUE(sign_chat_accept(a, keypair(3)));
  return a;
}

TEST(PchatSigning, TheSignatureCoversTagZeroByteAndSigningBytes) {
  const ChatRequestV1 r = signed_request();
  ASSERT_EQ(r.signature.size(), 64u);
  // The message is rebuilt by hand, with the tag spelled out and not taken from pchat_tag, and
  // checked by libsodium directly. A changed tag, separator or field order therefore fails here
  // even if signing and verifying still agree with each other.
  Bytes message = to_bytes("pchat/v1/sig/request");
  message.push_back(0);
  append(message, chat_request_signing_bytes(r));
  const auto key = keypair(1).public_key().ed25519_bytes();
  EXPECT_EQ(crypto_sign_verify_detached(r.signature.data(), message.data(), message.size(), key.data()), 0);
}

TEST(PchatSigning, SignedRecordsVerify) {
  const ChatRequestV1 r = signed_request();
  auto request_back = verify_chat_request(encode_chat_request_v1(r));
  ASSERT_TRUE(request_back);
  EXPECT_EQ(*request_back, r);

  const ChatAcceptV1 a = signed_accept();
  auto accept_back = verify_chat_accept(encode_chat_accept_v1(a));
  ASSERT_TRUE(accept_back);
  EXPECT_EQ(*accept_back, a);

  DeliveryRecordV1 d = delivery();
  ASSERT_TRUE(sign_delivery_record(d, keypair(3)));
  EXPECT_TRUE(verify_delivery_record(d));
}

TEST(PchatSigning, SigningFailuresLeaveTheRecordUnchanged) {
  ChatRequestV1 not_mine = request();
  auto result = sign_chat_request(not_mine, keypair(9));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), RecordError::BadIdentity);
  EXPECT_TRUE(not_mine.signature.empty());

  // A record that already carries a signature keeps it when signing again fails. That signature
  // belongs to the earlier name, so the caller has to look at the result and not at whether the
  // field is filled.
  ChatRequestV1 resigned = signed_request();
  const Bytes first_signature = resigned.signature;
  resigned.requester_name = repeat("a", 65);
  EXPECT_EQ(sign_chat_request(resigned, keypair(1)).error(), RecordError::TooLarge);
  EXPECT_EQ(resigned.signature, first_signature);

  ChatAcceptV1 a = accept();
  EXPECT_EQ(sign_chat_accept(a, keypair(4)).error(), RecordError::BadIdentity);  // the pseudo's key
  DeliveryRecordV1 d = delivery();
  // The key is the right one here, so the unsupported suite alone causes the refusal.
  d.suite = 2;
  EXPECT_EQ(sign_delivery_record(d, keypair(3)).error(), RecordError::UnsupportedVersion);
  EXPECT_TRUE(d.signature.empty());
}

TEST(PchatSigning, SignWithDomainSignsOnlyInTheKeysOwnName) {
  // The peer named must be the one that belongs to the key. An empty peer is refused with the same
  // code and isn't filled in from the key.
  EXPECT_EQ(sign_with_domain(keypair(1), peer_of(keypair(2)), pchat_tag::link, {}).error(), RecordError::BadIdentity);
  EXPECT_EQ(sign_with_domain(keypair(1), Bytes{}, pchat_tag::link, {}).error(), RecordError::BadIdentity);
  EXPECT_TRUE(sign_with_domain(keypair(1), peer_of(keypair(1)), pchat_tag::link, {}));
}

TEST(PchatSigning, TheReplyInboxIsOutsideTheRequestSignature) {
  ChatRequestV1 r = signed_request();
  // The reply address and key can be replaced or removed after signing and the request still
  // verifies, so a valid signature vouches for neither of them.
  r.reply_inbox_addr = Bytes(24, 0x01);
  r.reply_kem_pk = Bytes(1216, 0x02);
  EXPECT_TRUE(verify_chat_request(encode_chat_request_v1(r)));
  r.reply_inbox_addr.clear();
  r.reply_kem_pk.clear();
  EXPECT_TRUE(verify_chat_request(encode_chat_request_v1(r)));
}

TEST(PchatSigning, AnyOtherChangeBreaksTheRequestSignature) {
  // Each edit has to leave a well-formed record, or the rules would answer BadFormat before the
  // signature is looked at. That is why the "via" case also clears the group id and name and cuts
  // the proof to 16 bytes.
  const struct {
    const char* name;
    std::function<void(ChatRequestV1&)> change;
  } cases[] = {
      {"chat_id", [](ChatRequestV1& r) { r.chat_id[0] ^= 1; }},
      {"chat_key", [](ChatRequestV1& r) { r.chat_key[31] ^= 0x80; }},
      {"key_version", [](ChatRequestV1& r) { r.key_version = 2; }},
      {"requester_name", [](ChatRequestV1& r) { r.requester_name = "Ana "; }},
      {"requester_pseudo", [](ChatRequestV1& r) { r.requester_pseudo = peer_of(keypair(5)); }},
      {"via", [](ChatRequestV1& r) { r.via = 2; r.via_group_id.clear(); r.via_proof.resize(16); r.via_group_name.clear(); }},
      {"via_proof", [](ChatRequestV1& r) { r.via_proof[5] ^= 4; }},
      {"created_at", [](ChatRequestV1& r) { r.created_at += 1; }},
      {"preview removed", [](ChatRequestV1& r) { r.preview.reset(); }},
      {"preview text", [](ChatRequestV1& r) { r.preview->text = "adiós"; }},
      {"signature bit", [](ChatRequestV1& r) { r.signature[10] ^= 0x10; }},
      {"another signer", [](ChatRequestV1& r) { r.requester_peer = peer_of(keypair(5)); }},
  };
  for (const auto& c : cases) {
    ChatRequestV1 r = signed_request();
    c.change(r);
    auto verified = verify_chat_request(encode_chat_request_v1(r));
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), RecordError::BadSignature) << c.name;
  }
}

TEST(PchatSigning, ReceivedRecordsFailWithTheirCode) {
  ChatRequestV1 unsigned_request = request();
  ChatRequestV1 short_signature = signed_request();
  short_signature.signature.pop_back();
  ChatRequestV1 bad_rules = signed_request();
  bad_rules.via = 7;
  const Bytes wire = encode_chat_request_v1(signed_request());
  // The "rules" case has a stale signature too, yet reports BadFormat, because the rules are
  // checked first. A signature of the wrong length counts as BadSignature, not BadFormat. The
  // 16,385 zero bytes give TooLarge, so size is judged before content.
  const struct {
    const char* name;
    Bytes bytes;
    RecordError expected;
  } cases[] = {
      {"unsigned", encode_chat_request_v1(unsigned_request), RecordError::BadSignature},
      {"63-byte signature", encode_chat_request_v1(short_signature), RecordError::BadSignature},
      {"rules", encode_chat_request_v1(bad_rules), RecordError::BadFormat},
      {"truncated", Bytes(wire.begin(), wire.end() - 3), RecordError::BadFormat},
      {"empty", {}, RecordError::BadFormat},
      {"16,385 bytes", Bytes(16'385, 0), RecordError::TooLarge},
  };
  for (const auto& c : cases) {
    auto verified = verify_chat_request(c.bytes);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), c.expected) << c.name;
  }

  ChatAcceptV1 changed = signed_accept();
  changed.accepter_name = "Beatriz";
  EXPECT_EQ(verify_chat_accept(encode_chat_accept_v1(changed)).error(), RecordError::BadSignature);
  ChatAcceptV1 same_pseudo = signed_accept();
  // An accept whose pseudo equals its own peer breaks a field rule, so the stale signature is not
  // what gets reported.
  same_pseudo.accepter_pseudo = same_pseudo.accepter_peer;
  EXPECT_EQ(verify_chat_accept(encode_chat_accept_v1(same_pseudo)).error(), RecordError::BadFormat);
  EXPECT_EQ(verify_chat_accept(Bytes(16'385, 0)).error(), RecordError::TooLarge);
}

TEST(PchatSigning, ASignatureNeverPassesUnderAnotherTag) {
  const ChatAcceptV1 a = accept();
  const Bytes signing_bytes = chat_accept_signing_bytes(a);
  auto signature = sign_with_domain(keypair(3), a.accepter_peer, pchat_tag::accept, signing_bytes);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_with_domain(a.accepter_peer, pchat_tag::accept, signing_bytes, *signature));
  // Peer, bytes and signature stay the same while the tag changes, so the tag alone keeps a
  // signature for one kind of record from serving another.
  for (std::string_view other : {pchat_tag::request, pchat_tag::delivery, pchat_tag::link}) {
    EXPECT_EQ(verify_with_domain(a.accepter_peer, other, signing_bytes, *signature).error(), RecordError::BadSignature)
        << other;
  }
}

TEST(PchatSigning, VerifyWithDomainChecksTheSignatureLengthFirst) {
  // The peer is empty in the first three calls, so the code shows which check ran first: 63 and 65
  // bytes stop at the signature, while 64 bytes get as far as the peer. The length must be settled
  // early because libsodium's verify call takes a bare pointer and reads 64 bytes from it.
  EXPECT_EQ(verify_with_domain(Bytes{}, pchat_tag::link, {}, Bytes(63, 0)).error(), RecordError::BadSignature);
  EXPECT_EQ(verify_with_domain(Bytes{}, pchat_tag::link, {}, Bytes(65, 0)).error(), RecordError::BadSignature);
  EXPECT_EQ(verify_with_domain(Bytes{}, pchat_tag::link, {}, Bytes(64, 0)).error(), RecordError::BadFormat);
  // A peer built on a point of small order is rejected as a malformed key, before any signature is
  // computed against it.
  EXPECT_EQ(verify_with_domain(peer_around({0x01}), pchat_tag::link, {}, Bytes(64, 0)).error(),
            RecordError::BadFormat);
}

TEST(PchatSigning, DeliveryAndLinkSignaturesCoverEveryField) {
  DeliveryRecordV1 d = delivery();
  ASSERT_TRUE(sign_delivery_record(d, keypair(3)));
  d.epoch += 1;
  EXPECT_EQ(verify_delivery_record(d).error(), RecordError::BadSignature);

  LinkV1 l = link();
  // sign_link_v1 builds its link from an inbox and terms, so a ready-made sample is signed through
  // the domain function over link_signing_bytes, the same bytes that verify_link_v1 has to
  // rebuild.
  auto signature = sign_with_domain(keypair(3), l.peer, pchat_tag::link, link_signing_bytes(l));
  ASSERT_TRUE(signature);
  l.signature = *signature;
  EXPECT_TRUE(verify_link_v1(l));
  l.kind = link_kind::permanent;
  EXPECT_EQ(verify_link_v1(l).error(), RecordError::BadSignature);
}

}  // namespace
}  // namespace corvetail::core
