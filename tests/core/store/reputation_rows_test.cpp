// A person's weight in a group, from its row, the likes it received and the reports against it.
#include <gtest/gtest.h>

#include "core/store/reputation_rows.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class ReputationRowsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The same peer is needed in two spellings: base58 text for the reputation and likes rows, and
    // hex for the blob literal in messages.sender_peer_id. The score call takes both to match the
    // person across the tables.
    peer_text = peer.to_base58();
    peer_hex = hex_encode(peer.to_bytes());
    exec("INSERT INTO messages (id, group_id, sender_peer_id) VALUES ('own-1', 'g', x'" + peer_hex + "')");
  }

  // Goes through the store's own clock, so the age the score computes agrees with the days given
  // here: 3 days is 259,200 seconds back.
  void seen_days_ago(double days) {
    const auto first_seen = store_now_seconds() - static_cast<std::int64_t>(days * 86400);
    exec("INSERT INTO reputation (group_id, peer_id, first_seen) VALUES ('g', '" + peer_text + "', " +
         std::to_string(first_seen) + ")");
  }

  void like_from(const std::string& voter, double score, const std::string& id) {
    exec("INSERT INTO likes (id, message_id, group_id, voter_peer_id, voter_score) VALUES ('" + id +
         "', 'own-1', 'g', '" + voter + "', " + std::to_string(score) + ")");
  }

  double score() { return compute_reputation_score(store(), "g", peer_text, peer_hex); }

  p2p::PeerId peer = p2p::PeerId::random();
  std::string peer_text;
  std::string peer_hex;
};

TEST_F(ReputationRowsTest, LikesAndAgeMakeTheScore) {
  seen_days_ago(3);
  like_from("voter-a", 2.0, "l1");
  like_from("voter-b", 3.0, "l2");
  // Voter scores add up to 5 of the 10 that fill the likes term, 0.25 * 5/10 = 0.125. The age adds
  // 0.15 * log2(3 + 1)/10 = 0.03.
  EXPECT_NEAR(score(), 0.155, 1e-12);
}

TEST_F(ReputationRowsTest, AReportAWeekOldRecoversAHundredthADay) {
  seen_days_ago(3);
  like_from("voter-a", 5.0, "l1");
  const auto ten_days_ago = store_now_seconds() - 10 * 86400;
  exec("INSERT INTO reports (id, message_id, group_id, reporter_peer_id, reporter_score, timestamp) VALUES "
       "('r1', 'own-1', 'g', 'someone', 1.0, " + std::to_string(ten_days_ago) + ")");
  // Likes and age give 0.155 as above. The report is 10 days old, 3 past the first week, and adds
  // 3 * 0.01 = 0.03.
  EXPECT_NEAR(score(), 0.185, 1e-9);
}

TEST_F(ReputationRowsTest, LikesBetweenPeopleWhoLikeEachOtherDoNotCount) {
  seen_days_ago(3);
  const auto friend_peer = p2p::PeerId::random();
  exec("INSERT INTO messages (id, group_id, sender_peer_id) VALUES ('friend-1', 'g', x'" +
       hex_encode(friend_peer.to_bytes()) + "')");
  // The two likes point at each other's messages, which is what voids the 5.0; with only this one
  // the score would gain 0.125.
  like_from(friend_peer.to_base58(), 5.0, "l1");
  exec("INSERT INTO likes (id, message_id, group_id, voter_peer_id, voter_score) VALUES ('l2', 'friend-1', 'g', '" +
       peer_text + "', 1.0)");
  EXPECT_NEAR(score(), 0.03, 1e-12);  // the age share alone
}

TEST_F(ReputationRowsTest, ARowStartsOnceAndCountsReportsMade) {
  ASSERT_TRUE(ensure_reputation_row(store(), "g", "p"));
  ASSERT_TRUE(count_report_made(store(), "g", "p"));
  ASSERT_TRUE(ensure_reputation_row(store(), "g", "p"));
  // The second ensure found the row and left its count at 1 instead of starting it again.
  EXPECT_EQ(scalar("SELECT reports_made FROM reputation WHERE peer_id = 'p'"), 1);
  // A new row starts at a score of 0.5; scaling by ten lets the integer helper check it.
  EXPECT_EQ(scalar("SELECT CAST(score * 10 AS INTEGER) FROM reputation WHERE peer_id = 'p'"), 5);
  // Counting for a peer without a row succeeds.
  EXPECT_TRUE(count_report_made(store(), "g", "nobody"));
}

}  // namespace
}  // namespace corvetail::core::testing
