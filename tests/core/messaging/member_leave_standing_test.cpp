// Who comes back after a leave, by which of its own signs, weighed by which clock: a leave kept
// signed is the leaver's own clock, as the leaver's rows are; a leave known only by when this node
// recorded it (an older node's, with no signature, or one no longer kept) is this node's clock,
// which a row must pass by the skew a live leave is allowed, as a proof always must.
#include "core/messaging/member_leave_standing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/messaging/member_leave.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_purge.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kLeftAt = 1'700'000'000;

std::string base58_of(const p2p::Keypair& key) { return p2p::PeerId::from_public_key(key.public_key()).to_base58(); }

// Beto, a member of "g" (a group without a key, whose rows travel in the clear), left; his phone's
// certificate names him.
class LeaversBack : public ::testing::Test {
 protected:
  void SetUp() override {
    Group group;
    group.id = "g";
    ASSERT_TRUE(upsert_group(*store, group));
    ASSERT_TRUE(record_group_members(*store, "g", {{base58_of(beto), false}}, kLeftAt - 600));
  }
  /// His leave, signed at `signed_at` and kept (none: an older node's, unsigned), recorded here at
  /// `recorded_at`.
  void left(std::optional<std::int64_t> signed_at, std::int64_t recorded_at) {
    if (signed_at) {
      const auto leave = signed_member_leave(beto, "g", *signed_at);
      ASSERT_TRUE(keep_member_leaves(*store, std::span(&leave, 1), *signed_at));
    }
    ASSERT_TRUE(record_group_members_left(*store, "g", {base58_of(beto)}, recorded_at));
  }
  void wrote(const p2p::Keypair& writer, std::int64_t at) {
    ChatMessage row;
    row.group_id = "g";
    row.id = "m-" + std::to_string(at);
    row.sender_peer_id = p2p::PeerId::from_public_key(writer.public_key()).to_bytes();
    row.timestamp = at;
    row.seal = Bytes(103, 1);
    row.text = "he vuelto";
    ASSERT_TRUE(insert_message(*store, row));
  }
  void proved(const std::string& peer, std::int64_t at) {
    const KeyProof proof[] = {{peer, at}};
    ASSERT_TRUE(record_group_key_proofs(*store, "g", proof, 1));
  }
  /// Who counts again once a sign came from him or his phone (stored already, or `heard`).
  std::vector<std::string> back(std::span<const KeyProof> heard = {}) {
    const std::string signers[] = {base58_of(beto), base58_of(phone)};
    return count_leavers_back(*store, "g", ties, signers, heard).value();
  }
  bool counts_beto() {
    const auto members = group_members(*store, "g").value();
    return std::ranges::find(members, base58_of(beto)) != members.end();
  }

  corvetail::testing::TempFolder folder;
  SqliteStorePtr store = open_store(folder.path() / "db").value();
  const p2p::Keypair beto = p2p::Keypair::generate_ed25519();
  const p2p::Keypair phone = p2p::Keypair::generate_ed25519();
  /// His phone's certificate, as the registry holds it.
  PeerTies ties{[this](const std::string& account) {
                  return account == base58_of(beto) ? std::vector{base58_of(phone)} : std::vector<std::string>{};
                },
                [this](const std::string& peer) {
                  return peer == base58_of(phone) ? std::optional(base58_of(beto)) : std::nullopt;
                }};
};

TEST_F(LeaversBack, ASignCountsOnlyPastItsLeaveByTheClockThatLeaveWasTold) {
  constexpr std::int64_t kHeardLate = 200;  // this node's clock ahead of his when it heard the leave live
  struct Case {
    const char* what;
    std::optional<std::int64_t> signed_at;
    std::int64_t recorded_at;
    std::function<void()> sign;
    bool back;
  };
  const auto row = [this](std::int64_t at) { return [this, at] { wrote(beto, at); }; };
  const auto phone_proof = [this](std::int64_t at) { return [this, at] { proved(base58_of(phone), at); }; };
  const Case cases[] = {
      {"a page's signed leave, his row a second after it", kLeftAt, kLeftAt, row(kLeftAt + 1), true},
      {"a page's signed leave, his row a second before it", kLeftAt, kLeftAt, row(kLeftAt - 1), false},
      {"a live signed leave heard late, his row before this node's time", kLeftAt, kLeftAt + kHeardLate,
       row(kLeftAt + 1), true},
      {"an unsigned leave, his row within the skew of its recording", std::nullopt, kLeftAt, row(kLeftAt + 200), false},
      {"an unsigned leave, his row past the skew of its recording", std::nullopt, kLeftAt,
       row(kLeftAt + kLeaveClockSkew + 1), true},
      {"a signed leave and a later unsigned one, his row between them", kLeftAt, kLeftAt + 7200, row(kLeftAt + 60),
       false},
      {"another's row after it", kLeftAt, kLeftAt,
       [this] { wrote(p2p::Keypair::generate_ed25519(), kLeftAt + 60); }, false},
      {"his phone's stored proof well after it", kLeftAt, kLeftAt, phone_proof(kLeftAt + kLeaveClockSkew + 1), true},
      {"his phone's stored proof within the skew", kLeftAt, kLeftAt, phone_proof(kLeftAt + 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    left(c.signed_at, c.recorded_at);
    c.sign();
    EXPECT_EQ(back(), c.back ? std::vector{base58_of(beto)} : std::vector<std::string>{});
    EXPECT_EQ(counts_beto(), c.back);
    EXPECT_EQ(list_member_leaves(*store, "g").value().empty(), c.back || !c.signed_at)
        << "his leave goes no further once outlived";
    // The next case starts from the group anew.
    ASSERT_TRUE(purge_group(*store, "g"));
  }
}

// A proof checked just now (not stored yet) is his when it is his or his phone's, and only well
// after the leave; a peer nobody ties to him brings nobody back.
TEST_F(LeaversBack, AProofHeardNowCountsForItsPerson) {
  left(kLeftAt, kLeftAt);
  const KeyProof soon[] = {{base58_of(phone), kLeftAt + 30}};
  EXPECT_TRUE(back(soon).empty()) << "within the skew";
  const KeyProof stranger[] = {{base58_of(p2p::Keypair::generate_ed25519()), kLeftAt + 3600}};
  EXPECT_TRUE(back(stranger).empty()) << "a made-up peer";
  ties = {};
  const KeyProof later[] = {{base58_of(phone), kLeftAt + 3600}};
  EXPECT_TRUE(back(later).empty()) << "a phone nothing ties to him";
  ties.devices_of = [this](const std::string&) { return std::vector{base58_of(phone)}; };
  EXPECT_EQ(back(later), std::vector{base58_of(beto)});
  EXPECT_TRUE(counts_beto());
}

// Back by a row of his, he counts from that row's time, his own clock: a later leave of his that
// a page passes on, signed before this node learned he was back, still counts against it.
TEST_F(LeaversBack, OneBackByHisRowLeavesAgainByALaterLeave) {
  left(kLeftAt, kLeftAt);
  wrote(beto, kLeftAt + 20);
  ASSERT_EQ(back(), std::vector{base58_of(beto)});
  ASSERT_TRUE(record_group_members_left(*store, "g", {base58_of(beto)}, kLeftAt + 40));
  EXPECT_FALSE(counts_beto());
}

// Beto's phone said his leave, so the phone was recorded as left beside him. A proof of the phone
// after the leave counts Beto again, once: the phone's row goes rather than counting as someone.
// And while Beto counts, a row of the phone left beside him is never counted as a person of its
// own, whatever the phone proves.
TEST_F(LeaversBack, ADeviceLeftBesideItsAccountComesBackAsThatAccount) {
  left(kLeftAt, kLeftAt);
  ASSERT_TRUE(record_group_members_left(*store, "g", {base58_of(phone)}, kLeftAt));
  const KeyProof later[] = {{base58_of(phone), kLeftAt + 3600}};
  EXPECT_EQ(back(later), std::vector{base58_of(beto)});
  EXPECT_EQ(group_members(*store, "g").value(), std::vector{base58_of(beto)});
  EXPECT_FALSE(person_traces(*store, "g", {base58_of(phone)}).value().recorded) << "the phone's row went";

  ASSERT_TRUE(record_group_members_left(*store, "g", {base58_of(phone)}, kLeftAt + 4000));
  const KeyProof again[] = {{base58_of(phone), kLeftAt + 8000}};
  EXPECT_TRUE(back(again).empty());
  EXPECT_EQ(group_members(*store, "g").value(), std::vector{base58_of(beto)}) << "the phone is nobody of its own";
}

// A join of Beto's that another device of the account saw (its clock, not his) stands against his
// leave, played again on the topic, only past the skew a live leave is allowed: his clock two
// minutes slow, a leave said just after he was seen joining is his genuine word.
TEST_F(LeaversBack, AJoinSeenOutlivesALeaveOnlyPastTheClockSkew) {
  struct Case {
    const char* what;
    std::int64_t joined_after;  // the join seen, after the leave's signed time
    bool outlived;
  };
  const Case cases[] = {
      {"seen joining before he said it", -30, false},
      {"his clock two minutes slow: seen joining just before his leave", 120, false},
      {"seen joining within the skew", kLeaveClockSkew, false},
      {"seen joining past the skew", kLeaveClockSkew + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(purge_group(*store, "g"));
    SetUp();
    const MemberRecord seen{base58_of(beto), kLeftAt + c.joined_after, kLeftAt + c.joined_after, 0};
    ASSERT_TRUE(merge_group_member_records(*store, "g", {seen}, kLeftAt + c.joined_after));
    EXPECT_EQ(leave_outlived(*store, signed_member_leave(beto, "g", kLeftAt)), c.outlived);
  }
}

}  // namespace
}  // namespace corvetail::core
