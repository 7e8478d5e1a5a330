// Storage attestations against npm @noble/curves (tests/data/lethe_attestation/make_vectors.mjs):
// the signed bytes and signatures match noble's and noble's verify here; the checks in their
// order as one table; and the bounded holders table.
#include "core/node/lethe_attestation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "core/node/attestation_holders.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

using Kind = AttestationErrorKind;

// The file is read once, on first use, and shared by the tests. If it is missing the exception
// leaves the static unset, so each later test that needs it fails with the same message.
const std::map<std::string, std::string>& attestation_vectors() {
  static const auto loaded = [] {
    std::ifstream file(corvetail::support::test_data_dir() + "/lethe_attestation/vectors.txt");
    if (!file) throw std::runtime_error("missing tests/data/lethe_attestation/vectors.txt");
    std::map<std::string, std::string> out;
    std::string name, value;
    while (file >> name >> value) out[name] = value;
    return out;
  }();
  return loaded;
}

// Throws on an unknown name, so a mistyped vector is reported by name instead of being compared as
// empty text.
std::string vector(const std::string& name) {
  auto found = attestation_vectors().find(name);
  if (found == attestation_vectors().end()) throw std::runtime_error("no vector " + name);
  return found->second;
}
Bytes vector_bytes(const std::string& name) { return *hex_decode(vector(name)); }

// Ed25519 signatures are deterministic: the same seed and bytes give the same signature, which is
// what lets the test compare signatures byte for byte.
p2p::Keypair seeded_key() {
  auto seed = vector_bytes("seed");
  std::array<std::uint8_t, 32> secret{};
  std::copy(seed.begin(), seed.end(), secret.begin());
  return p2p::Keypair::ed25519_from_bytes(secret);
}

TEST(LetheAttestation, SignedBytesAndSignaturesMatchNoble) {
  const auto key = seeded_key();
  EXPECT_EQ(hex_encode(key.public_key().encode_protobuf()), vector("attester"));
  for (const std::string name : {"abc", "cid"}) {
    SCOPED_TRACE(name);
    const auto cid = vector_bytes(name + "_cid");
    const auto ts = std::stoull(vector(name + "_ts"));
    // The signed bytes are compared before the signature, so a difference in layout shows up by
    // itself and not just as a wrong signature.
    const auto signed_bytes = attestation_signed_bytes(cid, vector_bytes("attester"), ts);
    EXPECT_EQ(hex_encode(signed_bytes), vector(name + "_signed"));
    const auto ours = sign_attestation(key, std::string(cid.begin(), cid.end()), ts);
    EXPECT_EQ(hex_encode(ours.signature), vector(name + "_signature"));
    EXPECT_EQ(ours.version, 1);

    // The other direction: a record assembled from the vectors alone must verify here. Passing its
    // own time as the present makes its age zero, so the age limit plays no part.
    const Attestation noble{1, cid, vector_bytes("attester"), ts, vector_bytes(name + "_signature")};
    auto attester = verify_attestation(noble, ts, kAttestationMaxAgeNs);
    ASSERT_TRUE(attester);
    EXPECT_EQ(*attester, p2p::PeerId::from_public_key(key.public_key()));
  }
  EXPECT_EQ(attestation_signed_bytes(vector_bytes("abc_cid"), vector_bytes("attester"), 1).size(), 56u);
}

TEST(LetheAttestation, ChecksRunInOrderAndTheFirstFailureDecides) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // Times are in nanoseconds; 1.7e18 fits well within 64 unsigned bits.
  constexpr std::uint64_t kNow = 1'700'000'000 * kSecond;
  const auto key = seeded_key();
  struct Case {
    std::string name;
    std::uint64_t signed_at;
    std::function<void(Attestation&)> change;
    std::uint64_t max_age;
    std::optional<AttestationError> refusal;  // none: verifies
  };
  auto none = [](Attestation&) {};
  // A clock ahead by 59 s is tolerated and by 61 s is not. An age of exactly 300 s passes and one
  // nanosecond more fails. The rows with two faults fix the order: an attester of 65 bytes signed
  // at 0 is reported for its length, not its age, so the length checks come before the time
  // checks. A key that cannot be decoded is reported as such and not as a signature mismatch.
  const std::vector<Case> cases = {
      {"59 s ahead", kNow + 59 * kSecond, none, kAttestationMaxAgeNs, std::nullopt},
      {"61 s ahead", kNow + 61 * kSecond, none, kAttestationMaxAgeNs, AttestationError{Kind::FromFuture}},
      {"300 s old", kNow - 300 * kSecond, none, kAttestationMaxAgeNs, std::nullopt},
      {"300 s and 1 ns old", kNow - 300 * kSecond - 1, none, kAttestationMaxAgeNs, AttestationError{Kind::TooOld}},
      {"version 2", kNow, [](Attestation& a) { a.version = 2; }, kAttestationMaxAgeNs,
       AttestationError{Kind::WrongVersion, 2}},
      {"65-byte attester, stale too", 0, [](Attestation& a) { a.attester.resize(65); }, kAttestationMaxAgeNs,
       AttestationError{Kind::AttesterTooLong}},
      {"129-byte signature, ahead too", kNow + 3600 * kSecond, [](Attestation& a) { a.signature.resize(129); },
       kAttestationMaxAgeNs, AttestationError{Kind::SignatureTooLong}},
      {"a changed content id", kNow, [](Attestation& a) { a.content_id[3] ^= 1; }, kAttestationMaxAgeNs,
       AttestationError{Kind::SignatureMismatch}},
      {"a bad key", kNow, [](Attestation& a) { a.attester[0] = 0x10; }, kAttestationMaxAgeNs,
       AttestationError{Kind::BadAttesterKey}},
      {"signed at 0, age since 1970", 0, none, kNow, std::nullopt},
      {"signed at 0, age 300 s", 0, none, kAttestationMaxAgeNs, AttestationError{Kind::TooOld}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The change comes after signing, so the signature still covers the original fields. That is
    // why one flipped bit in the content id ends in a mismatch.
    auto record = sign_attestation(key, std::string(64, 'e'), c.signed_at);
    c.change(record);
    auto verdict = verify_attestation(record, kNow, c.max_age);
    if (!c.refusal) {
      EXPECT_TRUE(verdict);
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), *c.refusal);
    }
  }
}

TEST(AttestationHolders, KeepsTheNewestTimeAndTheNewestSixtyFourAttesters) {
  // `record` returns how many attesters the id has after the call, so repeating an attester keeps
  // it at 1.
  AttestationHolders holders;
  const auto first = p2p::PeerId::random();
  EXPECT_EQ(holders.record("c1", first, 500), 1u);
  EXPECT_EQ(holders.record("c1", first, 400), 1u) << "an older time keeps the newer one";
  EXPECT_EQ(holders.holders("c1").at(first), 500u);
  EXPECT_EQ(holders.record("c1", first, 600), 1u);
  EXPECT_EQ(holders.holders("c1").at(first), 600u);

  // With `first` at 600 this makes 64 attesters, the others holding times 1000 to 1062. The next
  // newcomer therefore pushes out `first`.
  for (std::uint64_t i = 0; i < 63; ++i) holders.record("c1", p2p::PeerId::random(), 1000 + i);
  EXPECT_EQ(holders.holders("c1").size(), 64u);
  const auto late = p2p::PeerId::random();
  EXPECT_EQ(holders.record("c1", late, 5000), 64u);
  EXPECT_FALSE(holders.holders("c1").contains(first)) << "the oldest attester made room";
  const auto stale = p2p::PeerId::random();
  // In a full table the newcomer competes by time as well: at 1 it is the oldest of the 65 and is
  // itself the one dropped.
  EXPECT_EQ(holders.record("c1", stale, 1), 64u);
  EXPECT_FALSE(holders.holders("c1").contains(stale)) << "older than every kept one";
  EXPECT_TRUE(holders.holders("c1").contains(late));
}

TEST(AttestationHolders, TheLeastRecentlyAttestedIdLeavesPastTenThousand) {
  AttestationHolders holders;
  const auto attester = p2p::PeerId::random();
  // These fill the table exactly, without dropping an id. They share the time 1, so what tells
  // them apart is the order of the calls.
  for (int i = 0; i < 10'000; ++i) holders.record("cid-" + std::to_string(i), attester, 1);
  holders.record("cid-0", attester, 2);  // attested again: now the most recent
  // The id past the limit pushes out "cid-1", which became the least recent when "cid-0" was
  // recorded again.
  holders.record("cid-new", attester, 1);
  EXPECT_EQ(holders.cid_count(), 10'000u);
  EXPECT_FALSE(holders.holders("cid-0").empty());
  // An id that has been dropped reads as having no holders.
  EXPECT_TRUE(holders.holders("cid-1").empty());
  EXPECT_FALSE(holders.holders("cid-new").empty());
}

}  // namespace
}  // namespace corvetail::core
