#include "core/history/page_moderation.hpp"

#include <gtest/gtest.h>

#include "core/node/sync_payload_lists.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core {
namespace {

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
    return import_page_moderation(store(), "g", page, relation);
  }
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

}  // namespace
}  // namespace corvetail::core
