/*
 * Checks which error validate_delivery_record gives when a signed record is damaged, and that an
 * intact one passes with or without an expected KEM hash. Each case takes a fresh signed record,
 * changes it after signing and hands it over with the peer and hash the caller expects. Some cases
 * break two rules at once, which fixes the order of the checks.
 */
#include "app/pchat/delivery_record_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "tests/core/records/pchat_samples.hpp"

namespace corvetail::app {
namespace {

using core::RecordError;
namespace samples = core::pchat_samples;

core::DeliveryRecordV1 signed_record() {
  core::DeliveryRecordV1 record = samples::delivery();
  EXPECT_TRUE(core::sign_delivery_record(record, samples::keypair(3)));
  return record;
}

// The hash a caller expects is taken over the KEM public key alone, not over the whole record.
Bytes hash_of(const core::DeliveryRecordV1& record) {
  const auto hash = core::kem_hash(record.kem_pk);
  return Bytes(hash.begin(), hash.end());
}

TEST(DeliveryRecordCheck, ASignedRecordOfTheExpectedPeerIsValid) {
  const auto record = signed_record();
  EXPECT_TRUE(validate_delivery_record(record, record.peer, std::nullopt));
  const Bytes hash = hash_of(record);
  EXPECT_TRUE(validate_delivery_record(record, record.peer, ByteView(hash)));
}

TEST(DeliveryRecordCheck, FirstFailureInOrder) {
  const Bytes expected_peer = signed_record().peer;
  const Bytes right_hash = hash_of(signed_record());
  const Bytes wrong_hash(32, 0);
  struct Case {
    const char* name;
    std::function<void(core::DeliveryRecordV1&)> change;
    Bytes peer;
    std::optional<Bytes> hash;
    RecordError expected;
  };
  // Inbox size against suite: with both wrong the answer is BadFormat, so sizes come first. The
  // plain suite 2 case expects an empty peer and has a stale signature, yet gives
  // UnsupportedVersion, so the suite is checked before both.
  const Case cases[] = {
      // Sizes are checked before the signature: a shortened key is malformed, not forged.
      {"kem key of 1215 bytes", [](auto& r) { r.kem_pk.pop_back(); }, expected_peer, {}, RecordError::BadFormat},
      {"peer not an ed25519 id", [](auto& r) { r.peer = Bytes(38, 1); }, expected_peer, {}, RecordError::BadFormat},
      {"inbox of 23 bytes before suite 2", [](auto& r) { r.inbox_addr.pop_back(); r.suite = 2; }, expected_peer, {},
       RecordError::BadFormat},
      {"suite 2", [](auto& r) { r.suite = 2; }, Bytes(), {}, RecordError::UnsupportedVersion},
      {"another peer expected", [](auto&) {}, samples::peer_of(samples::keypair(4)), {}, RecordError::BadSignature},
      {"signature broken", [](auto& r) { r.signature[0] ^= 1; }, expected_peer, wrong_hash, RecordError::BadSignature},
      {"field changed after signing", [](auto& r) { r.epoch += 1; }, expected_peer, {}, RecordError::BadSignature},
      {"kem hash differs", [](auto&) {}, expected_peer, wrong_hash, RecordError::BadSignature},
  };
  for (const auto& c : cases) {
    auto record = signed_record();
    c.change(record);
    std::optional<ByteView> hash;
    // The view points into the case's own bytes, which outlive the call.
    if (c.hash) hash = ByteView(*c.hash);
    const auto outcome = validate_delivery_record(record, c.peer, hash);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.expected) << c.name;
  }
  // The right hash passes, so the failures above come from the changes and not from giving a hash
  // at all.
  EXPECT_TRUE(validate_delivery_record(signed_record(), expected_peer, ByteView(right_hash)));
}

}  // namespace
}  // namespace corvetail::app
