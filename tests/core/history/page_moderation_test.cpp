#include "core/history/page_moderation.hpp"

#include <gtest/gtest.h>

#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/crypto/member_proof.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/moderation_votes.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;
const GroupKeyBytes kGroupKey = [] {
  GroupKeyBytes key{};
  key.fill(0x5a);
  return key;
}();

ContentLike signed_like(const p2p::Keypair& voter, std::string group, std::string id) {
  ContentLike like;
  like.id = std::move(id);
  like.message_id = "m1";
  like.group_id = std::move(group);
  like.voter_score = 1.0;
  like.timestamp = 1000;
  sign_like(like, voter);
  return like;
}

ContentReport signed_report(const p2p::Keypair& reporter, double score) {
  ContentReport report;
  report.id = "r-" + p2p::PeerId::from_public_key(reporter.public_key()).to_base58();
  report.message_id = "m1";
  report.group_id = "g";
  report.reporter_score = score;
  report.reason = "spam";
  report.timestamp = 2000;
  sign_report(report, reporter);
  return report;
}

class PageModerationTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ChatMessage m;
    m.group_id = "g";
    m.id = "m1";
    m.sender_peer_id = Bytes(38, 1);
    m.timestamp = 900;
    m.text = "hola";
    ASSERT_TRUE(insert_message(store(), m));
  }
  ModerationImport import(const std::vector<ContentLike>& likes, const std::vector<ContentReport>& reports = {},
                          InsertOrigin relation = InsertOrigin::OwnAccount) {
    HistorySyncResponse page;
    for (const auto& like : likes) append_frame(page.likes, encode_content_like(like));
    for (const auto& report : reports) append_frame(page.reports, encode_content_report(report));
    SignalMembers members(store(), "g", {});
    return import_page_moderation(store(), "g", page, relation, members, kNow);
  }
  /// The group's key is held here, and `peer` proved it holds it too.
  void proven_member(const p2p::Keypair& peer) {
    hold_key();
    const KeyProof proof{p2p::PeerId::from_public_key(peer.public_key()).to_base58(), kNow};
    ASSERT_TRUE(record_group_key_proofs(store(), "g", std::span(&proof, 1), 1));
  }
  void hold_key() { ASSERT_TRUE(upsert_group_key(store(), "g", hex_encode(kGroupKey), 1)); }
  std::int64_t tombstones() { return count_rows("tombstones"); }
};

TEST_F(PageModerationTest, LikesOfTheGroupSignedByTheirVoterAreImportedOnce) {
  const auto voter = p2p::Keypair::generate_ed25519();
  auto forged = signed_like(voter, "g", "l3");
  forged.timestamp += 1;  // no longer what was signed
  const auto counts = import({signed_like(voter, "g", "l1"), signed_like(voter, "otro", "l2"), forged});
  EXPECT_EQ(counts, (ModerationImport{1, 2, 0, 0}));
  EXPECT_EQ(import({signed_like(voter, "g", "l1")}).likes_imported, 0u) << "already liked";
}

TEST_F(PageModerationTest, ReportsHideAMessageOnceTheirScoresReachTheThreshold) {
  const auto a = p2p::Keypair::generate_ed25519();
  const auto b = p2p::Keypair::generate_ed25519();
  (void)import({}, {signed_report(a, 2.0)});
  EXPECT_EQ(tombstones(), 0);
  EXPECT_EQ(import({}, {signed_report(b, 1.0)}).reports_imported, 1u);
  EXPECT_EQ(tombstones(), 1);
}

// A vote's score is not what its voter signed: a member passing on others' votes could make them
// weigh anything, and hide a message with one report. Only an own device's word is taken.
TEST_F(PageModerationTest, ScoresAreTakenFromOwnDevicesAndWeighedHereForAnyoneElse) {
  const auto voter = p2p::Keypair::generate_ed25519();
  proven_member(voter);
  auto like = signed_like(voter, "g", "l1");
  like.voter_score = 1e9;
  auto report = signed_report(voter, 1e9);
  (void)import({like}, {report}, InsertOrigin::OtherPeer);
  EXPECT_LE(scalar("SELECT CAST(voter_score * 1000 AS INTEGER) FROM likes"), 1000);
  EXPECT_LE(scalar("SELECT CAST(reporter_score * 1000 AS INTEGER) FROM reports"), 1000);
  EXPECT_EQ(tombstones(), 0) << "one member's report does not hide a message";

  const auto other = p2p::Keypair::generate_ed25519();
  auto own = signed_like(other, "g", "l2");
  own.voter_score = 7.0;
  (void)import({own}, {}, InsertOrigin::OwnAccount);
  EXPECT_EQ(scalar("SELECT CAST(voter_score AS INTEGER) FROM likes WHERE id = 'l2'"), 7);
}

// A group's id is all it takes to answer its pages: a source's likes by keys it made up, however
// many, show as nobody, while a member's like counts, whether this node knows the voter or the
// like shows the voter holds the key.
TEST_F(PageModerationTest, OnlyMembersLikesCount) {
  hold_key();
  std::vector<ContentLike> planted;
  for (int i = 0; i < 1'000; ++i) planted.push_back(signed_like(p2p::Keypair::generate_ed25519(), "g", "p" + std::to_string(i)));
  const auto counts = import(planted, {}, InsertOrigin::OtherPeer);
  EXPECT_EQ(counts.likes_imported, 0u);
  EXPECT_EQ(counts.likes_refused, 1'000u);
  const std::vector<std::string> ids{"m1"};
  EXPECT_EQ(ok(get_moderation_marks(store(), "g", ids, "yo")).at("m1").like_count, 0);

  const auto known = p2p::Keypair::generate_ed25519();
  proven_member(known);
  const auto reader = p2p::Keypair::generate_ed25519();
  auto proven = signed_like(reader, "g", "r1");
  const auto proof = like_member_proof(member_proof_key(kGroupKey), "g", proven.voter_peer_id, "m1");
  proven.member_proof.assign(proof.begin(), proof.end());
  auto borrowed = signed_like(p2p::Keypair::generate_ed25519(), "g", "b1");
  borrowed.member_proof = proven.member_proof;  // another voter's proof proves nothing for this one
  auto not_held = signed_like(known, "g", "n1");
  not_held.message_id = "ausente";
  sign_like(not_held, known);
  auto ahead = signed_like(known, "g", "a1");
  ahead.timestamp = kNow + 10 * 365 * 86'400;
  sign_like(ahead, known);
  EXPECT_EQ(import({proven, borrowed, not_held, ahead, signed_like(known, "g", "k1")}, {}, InsertOrigin::OtherPeer),
            (ModerationImport{2, 0, 0, 0, 3, 0}));
  EXPECT_EQ(ok(get_moderation_marks(store(), "g", ids, "yo")).at("m1").like_count, 2);
  EXPECT_EQ(scalar("SELECT length(member_proof) FROM likes WHERE id = 'r1'"), 32) << "kept to be passed on";
}

// Reports by keys a source made up are not kept either; none of them could weigh anything, as a
// key this node knows nothing of scores nothing, but each would take room.
TEST_F(PageModerationTest, ReportsOfNoMemberAreNotKept) {
  std::vector<ContentReport> planted;
  for (int i = 0; i < 50; ++i) planted.push_back(signed_report(p2p::Keypair::generate_ed25519(), 1.0));
  const auto counts = import({}, planted, InsertOrigin::OtherPeer);
  EXPECT_EQ(counts.reports_refused, 50u);
  EXPECT_EQ(count_rows("reports"), 0);
}

}  // namespace
}  // namespace corvetail::core
