// A member's leave on its group's topic: the envelope other nodes must read (checked against
// protoc's bytes, tests/data/member_leave/), an older node's without the signed leave and ours
// with it (signed as openssl signs, tests/data/member_leave/signed_vectors.json); which signed
// leaves a receiver takes; and the times a leave is taken and passed on within.
#include "core/messaging/member_leave.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

// The seed may hold at most 32 bytes, as the copy runs to the seed's end and not the array's; a
// shorter one is filled up with zeros.
p2p::Keypair keypair_of(const Bytes& seed) {
  std::array<std::uint8_t, 32> secret{};
  std::copy(seed.begin(), seed.end(), secret.begin());
  return p2p::Keypair::ed25519_from_bytes(secret);
}

TEST(MemberLeave, TheEnvelopeIsTheOneProtocWrites) {
  std::ifstream file(support::test_data_dir() + "/member_leave/leave.hex");
  std::string hex;
  // The extraction also fails on a missing or empty file, so the test stops here instead of
  // comparing against an empty string.
  ASSERT_TRUE(file >> hex) << "tests/data/member_leave/leave.hex";
  // Six prefix bytes and a 32-byte key make the 38-byte form of an Ed25519 peer id: 0x24 is 36,
  // the four bytes after it plus the key.
  Bytes sender = *hex_decode("002408011220");
  sender.insert(sender.end(), 32, 0x07);
  // The empty last argument stands for a leave with no signed record, which is what an older node
  // sends; the decoded payload must therefore come out empty below.
  EXPECT_EQ(hex_encode(member_left_envelope(sender, 1'700'000'000, {})), hex);
  const auto read = decode_gossip_envelope(*hex_decode(hex));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->envelope_type, envelope_type::member_left);
  EXPECT_TRUE(read->payload.empty());
}

// Ed25519 signatures are deterministic, so the same seed, group and time must give the vector's
// exact bytes and not just a signature that verifies.
TEST(MemberLeave, TheSignedLeaveIsTheOneOpensslAndProtocMake) {
  std::ifstream file(support::test_data_dir() + "/member_leave/signed_vectors.json");
  ASSERT_TRUE(file) << "tests/data/member_leave/signed_vectors.json is missing";
  const auto vectors = nlohmann::json::parse(file)["signed_leaves"];
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    const auto keypair = keypair_of(hex_decode(v["seed"].get<std::string>()).value());
    const std::string group_id = v["group_id"];
    const auto leave = signed_member_leave(keypair, group_id, v["time"].get<std::int64_t>());
    const auto account = p2p::PeerId::from_public_key(keypair.public_key());
    // Checked first and fatally, because the signing text below is built from this account and
    // would differ for a reason that has nothing to do with the text.
    ASSERT_EQ(account.to_base58(), v["account"]);
    EXPECT_EQ(leave.creator_peer_id, account.to_bytes());
    EXPECT_EQ(member_leave_signing_text(leave, account.to_base58()), v["signing_text"]);
    const Bytes encoded = encode_delete_group_signal(leave);
    EXPECT_EQ(hex_encode(encoded), v["leave"]) << group_id;
    EXPECT_EQ(hex_encode(member_left_envelope(leave.creator_peer_id, leave.timestamp, encoded)), v["envelope"]);
    // The reader is given the vector's bytes, not the ones encoded above, so a mistake shared by
    // our encoder and decoder cannot hide itself.
    EXPECT_EQ(signed_leave_of(*hex_decode(v["leave"].get<std::string>()), group_id), leave) << group_id;
  }
}

// Each case hands the receiver one payload and the group whose topic it was heard on. The
// untouched leave is taken for "g"; the same bytes heard on "h" are not, so the group is part of
// what was signed.
TEST(MemberLeave, OnlyTheLeaversOwnSignatureOverThatGroupAndTimeIsTaken) {
  const auto leaver = p2p::Keypair::generate_ed25519();
  const auto other = p2p::Keypair::generate_ed25519();
  const auto leave = signed_member_leave(leaver, "g", 1'700'000'000);
  struct Case {
    const char* what;
    std::function<Bytes()> payload;
    std::string_view asked_for;
    bool taken;
  };
  // The change is made after signing and the signature is left as it was, so it no longer covers
  // the altered field. The inner lambda holds its own copy of the leave, and each call alters a
  // fresh one.
  const auto altered = [&](std::function<void(DeleteGroupSignal&)> change) {
    return [=] {
      auto copy = leave;
      change(copy);
      return encode_delete_group_signal(copy);
    };
  };
  const Case cases[] = {
      {"as signed", altered([](DeleteGroupSignal&) {}), "g", true},
      {"heard on another group's topic", altered([](DeleteGroupSignal&) {}), "h", false},
      {"its time moved", altered([](DeleteGroupSignal& l) { ++l.timestamp; }), "g", false},
      {"said for someone else",
       altered([&](DeleteGroupSignal& l) { l.creator_peer_id = p2p::PeerId::from_public_key(other.public_key()).to_bytes(); }),
       "g", false},
      {"a deletion signed by the same key", [&] {
         // Key, group and time are those of the valid leave; what differs is that it was signed as
         // a deletion. Refusing it keeps an owner's deletion of a group from being read as that
         // owner leaving it.
         auto deletion = leave;
         sign_delete_group(deletion, leaver);
         return encode_delete_group_signal(deletion);
       }, "g", false},
      {"its signature cut", altered([](DeleteGroupSignal& l) { l.signature.pop_back(); }), "g", false},
      {"an older node's, with none", [] { return Bytes{}; }, "g", false},
      {"no record", [] { return Bytes{0x0a, 0x05, 0x01}; }, "g", false},
  };
  // The last payload is cut short: it announces a field of five bytes and holds one, so it must
  // come back as no leave and not as an error that escapes.
  for (const auto& c : cases) EXPECT_EQ(signed_leave_of(c.payload(), c.asked_for).has_value(), c.taken) << c.what;
}

TEST(MemberLeave, ALeaveCountsOnlyNearTheTimeItWasSaid) {
  constexpr std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t said_at;
    bool current;
  };
  // The window is closed at both ends: exactly kLeaveClockSkew away on either side still counts,
  // one second more does not. A time of 0 is simply far in the past.
  const Case cases[] = {
      {now, true},
      {now - kLeaveClockSkew, true},
      {now + kLeaveClockSkew, true},
      {now - kLeaveClockSkew - 1, false},  // a copy played again later
      {now + kLeaveClockSkew + 1, false},
      {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(leave_is_current(c.said_at, now), c.current) << c.said_at;
}

// A signed leave reaches the members who were away for as long as their withdrawals do.
TEST(MemberLeave, ASignedLeaveIsPassedOnForThirtyDays) {
  constexpr std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t left_at;
    bool passed_on;
  };
  // The two limits differ. A leave may be up to kLeavePassedOnSeconds old, but it may lie ahead of
  // the clock by no more than kLeaveClockSkew, the same allowance as when it is first taken.
  const Case cases[] = {
      {now, true},
      {now - kLeavePassedOnSeconds, true},
      {now - kLeavePassedOnSeconds - 1, false},
      {now + kLeaveClockSkew, true},
      {now + kLeaveClockSkew + 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(leave_passes_on(c.left_at, now), c.passed_on) << c.left_at;
}

}  // namespace
}  // namespace corvetail::core
