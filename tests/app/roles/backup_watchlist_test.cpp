// The backup watchlist and the presence cycle over a real store and real files: which own
// pieces are watched, the 7-day confirmation window, the 0.98 rule, the node's own
// retractions only, the purge that keeps the vault, and the 800 checks of a cycle.
#include "app/roles/backup_watchlist.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/lethe_confirmations.hpp"
#include "core/store/lethe_retractions.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;
using core::testing::peer;

// The wall clock is fixed, so the age of a confirmation is exact and no test depends on the day it
// runs.
constexpr std::uint64_t kUnixNow = 1'800'000'000;
constexpr std::uint8_t kOwn = 1;

// Pads the number with letters to 64 characters, so 5 becomes 63 times a and then 5. Digits sort
// before letters, so ids with more digits come first: 10 sorts before 5. The presence cycle test
// relies on this order.
std::string watch_cid(int n) {
  auto text = std::to_string(n);
  return std::string(64 - text.size(), 'a') + text;
}

// Each test gets its own store, data folder and presence table. The presence table lives as long
// as the test, so what one build or scan learns is still there for the next.
class BackupWatchlistTest : public core::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The base fixture owns the store, so this pointer has a deleter that does nothing; a normal
    // one would destroy the store a second time.
    store_ptr_ = std::shared_ptr<core::SqliteStore>(&store(), [](core::SqliteStore*) {});
    // An output stream does not create folders, so without this one file() would write nothing and
    // report no error.
    std::filesystem::create_directories(data_.path() / "media");
  }
  PieceSources sources() { return {store_ptr_, data_.path(), peer(kOwn)}; }
  // The message id joins the content id and the sender, so the same content from two senders makes
  // two messages. The size is the one the message declares, which need not match the file on disk.
  void send(const std::string& id, std::int64_t size, std::uint8_t sender = kOwn, std::string mime = "image/jpeg") {
    auto m = core::testing::text_message("g", "m-" + id + std::to_string(sender), sender, 1);
    m.media_cid = id;
    m.media_type = std::move(mime);
    m.media_size = size;
    ASSERT_TRUE(core::insert_message(store(), m));
  }
  void file(const std::string& id, std::size_t bytes) {
    std::ofstream(data_.path() / "media" / id, std::ios::binary) << std::string(bytes, 'x');
  }
  // Takes an age in seconds and stores the moment that lies that far before the fixed clock.
  void confirm(const std::string& id, std::uint64_t age) {
    ASSERT_TRUE(core::upsert_lethe_confirmation(store(), "L", id, static_cast<std::int64_t>(kUnixNow - age)));
  }
  // Building the list is not a plain read: it also updates the presence table and can purge
  // confirmations, so the number and place of these calls matter in a test.
  std::vector<std::string> watched() {
    std::vector<std::string> out;
    for (const auto& piece : build_backup_watchlist(sources(), presence_, kUnixNow, p2p::Instant{})) {
      out.push_back(piece.cid);
    }
    return out;
  }

  corvetail::testing::TempFolder data_;
  std::shared_ptr<core::SqliteStore> store_ptr_;
  PiecePresence presence_;
};

TEST_F(BackupWatchlistTest, AFileCountsFromNinetyEightPercentAndAnEmptyOneNever) {
  struct Case {
    std::int64_t size;
    std::size_t on_disk;
    // Of 1000 declared bytes, 980 are exactly 98 percent and pass, while 979 fall short. When the
    // declared size is 0 a single byte is enough, but an empty file is not. A file larger than
    // declared passes too.
    bool watched;
  } cases[] = {{1000, 980, true}, {1000, 979, false}, {0, 1, true}, {0, 0, false}, {1000, 1500, true}};
  int n = 0;
  for (const auto& c : cases) {
    const auto id = watch_cid(++n);
    send(id, c.size);
    file(id, c.on_disk);
  }
  auto list = build_backup_watchlist(sources(), presence_, kUnixNow, p2p::Instant{});
  std::vector<std::string> expected;
  // The ids are 1 to 5, single digits, so this loop gives them already in sorted order and only
  // the built list needs sorting.
  for (n = 0; n < 5; ++n) {
    if (cases[n].watched) expected.push_back(watch_cid(n + 1));
  }
  std::vector<std::string> got;
  for (const auto& piece : list) got.push_back(piece.cid);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
  for (const auto& piece : list) {
    EXPECT_TRUE(piece.own);
    // The listed size comes from the disk and not from the message, so the first case carries 980
    // and not 1000.
    EXPECT_EQ(presence_.bytes_on_disk().at(piece.cid), piece.size) << "listed with the bytes found on disk";
  }
}

TEST_F(BackupWatchlistTest, ARecentConfirmationStandsForTheFileButNotTheNodesOwnRetraction) {
  const auto six_days = watch_cid(1), eight_days = watch_cid(2), retracted = watch_cid(3), retracted_by_other = watch_cid(4),
             unverified = watch_cid(5);
  // No files are written for these five, so at first only a confirmation can put one of them on
  // the list.
  for (const auto& id : {six_days, eight_days, retracted, retracted_by_other, unverified}) send(id, 10);
  // Six days are 518400 s, inside the window of 604800 s; eight days are 691200 s, outside it.
  confirm(six_days, 6 * 86400);
  confirm(eight_days, 8 * 86400);
  for (const auto& id : {retracted, retracted_by_other, unverified}) confirm(id, 60);
  // The three retractions differ in who made them and in the last flag. Only the one that is both
  // the node's own and flagged true takes its piece off the list.
  ASSERT_TRUE(core::upsert_lethe_retraction(store(), retracted, peer(kOwn), "m", "g", {}, true));
  ASSERT_TRUE(core::upsert_lethe_retraction(store(), retracted_by_other, peer(7), "m", "g", {}, true));
  ASSERT_TRUE(core::upsert_lethe_retraction(store(), unverified, peer(kOwn), "m", "g", {}, false));
  auto got = watched();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{six_days, retracted_by_other, unverified}));
  file(eight_days, 10);
  got = watched();
  EXPECT_NE(std::find(got.begin(), got.end(), eight_days), got.end()) << "an old confirmation needs the file";
}

TEST_F(BackupWatchlistTest, SentMediaWinsOverTheVaultRowAndOthersMediaIsNotWatched) {
  const auto both = watch_cid(1), theirs = watch_cid(2);
  // The message says video/mp4 and the vault row below says image/jpeg for the same id, so the
  // type in the result shows which source won.
  send(both, 10, kOwn, "video/mp4");
  send(theirs, 10, 2);
  file(both, 10);
  file(theirs, 10);
  exec("INSERT INTO shared_files (cid, filename, mime_type, size, added_at, media_ts, origin_group_id, is_own_media) "
       "VALUES ('" + both + "', 'a.jpg', 'image/jpeg', 10, 1, 0, '', 1);"
       "INSERT INTO media_keys (cid, key_hex) VALUES ('" + both + "', '01');");
  auto list = build_backup_watchlist(sources(), presence_, kUnixNow, p2p::Instant{});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (WatchedPiece{both, "video/mp4", 10, true}));
}

TEST_F(BackupWatchlistTest, ThePurgeKeepsWatchedAndVaultConfirmationsAndNeedsAWatchedPiece) {
  const auto vault_image = watch_cid(8), stray = watch_cid(9), mine = watch_cid(1);
  exec("INSERT INTO shared_files (cid, filename, mime_type, size, added_at, media_ts, origin_group_id, is_own_media) "
       "VALUES ('" + vault_image + "', 'v.jpg', 'image/jpeg', 10, 1, 0, 'g', 0);");
  confirm(vault_image, 60);
  confirm(stray, 60);
  // Sent but neither on disk nor confirmed, so the list stays empty and even the stray
  // confirmation must survive the build.
  send(mine, 10);
  EXPECT_TRUE(watched().empty());
  EXPECT_EQ(count_rows("lethe_confirmations"), 2) << "nothing purged while nothing is watched";
  file(mine, 10);
  // With one piece watched the same call now purges: the stray confirmation goes, and the one
  // whose id has a row in shared_files stays although that row is not the node's own.
  EXPECT_EQ(watched(), std::vector<std::string>{mine});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lethe_confirmations WHERE cid = '" + vault_image + "'"), 1);
  EXPECT_EQ(count_rows("lethe_confirmations"), 1);
}

TEST_F(BackupWatchlistTest, TheMergeAppendsOnlyNewContentIds) {
  BackupWatchlist list;
  EXPECT_EQ(list.merge({{"a", "x", 1}, {"b", "y", 2}}), 2u);
  // Returns how many were added. The repeated b counts for nothing and keeps its first type and
  // size.
  EXPECT_EQ(list.merge({{"b", "changed", 9}, {"c", "z", 3}}), 1u);
  EXPECT_EQ(list.copy(), (std::vector<WatchedPiece>{{"a", "x", 1}, {"b", "y", 2}, {"c", "z", 3}}));
}

TEST(PresenceDue, NeverCheckedFirstThenTheOldestPastTheMinimumAge) {
  const p2p::Instant now = p2p::Instant{} + 10'000s;
  std::vector<std::optional<p2p::Instant>> times = {now - 700s, std::nullopt, now - 100s, now - 900s, std::nullopt,
                                                    now - 600s};
  // Indexes 1 and 4 were never checked and keep their order, then come the ages 900, 700 and 600
  // s. An age equal to the minimum counts as due; the one of 100 s is left out.
  EXPECT_EQ(select_presence_due(times, now, 600s, 10), (std::vector<std::size_t>{1, 4, 3, 0, 5}));
  EXPECT_EQ(select_presence_due(times, now, 600s, 3), (std::vector<std::size_t>{1, 4, 3}));
  EXPECT_EQ(select_presence_due(times, now, 600s, 1), (std::vector<std::size_t>{1}));
  EXPECT_TRUE(select_presence_due({}, now, 600s, 800).empty());
}

TEST_F(BackupWatchlistTest, ACycleChecksEightHundredThenTheRemainingTwoHundred) {
  for (int n = 0; n < 1000; ++n) send(watch_cid(n), 10);
  // Every second id gets a file, so 500 of the 1000 pieces are present.
  for (int n = 0; n < 1000; n += 2) file(watch_cid(n), 10);
  const p2p::Instant start = p2p::Instant{} + 1000s;
  auto [checked, present] = scan_presence(sources(), presence_, start);
  EXPECT_EQ(checked, 800u);
  EXPECT_EQ(present, 400u);
  std::tie(checked, present) = scan_presence(sources(), presence_, start + 45s);
  EXPECT_EQ(checked, 200u) << "the others were checked less than 600 s ago";
  // The count of present pieces is a total over all cycles so far: 400 from the first and 100 from
  // this one.
  EXPECT_EQ(present, 500u);
  std::tie(checked, present) = scan_presence(sources(), presence_, start + 90s);
  EXPECT_EQ(checked, 0u);
  // One of the 200 checked last goes; the next cycle takes the 800 checked first (oldest
  // first), the one after it the 200, which finds the file gone.
  std::filesystem::remove(data_.path() / "media" / watch_cid(0));
  const auto checked_late = presence_.last_check(watch_cid(0));
  ASSERT_EQ(checked_late, start + 45s) << "ids sort so that a single digit comes last";
  // By now all 1000 are due, at ages of 646 s and 601 s, so it is the limit of 800 that leaves the
  // younger 200 for the next cycle. The removed file is among those, and is still counted here.
  std::tie(checked, present) = scan_presence(sources(), presence_, start + 646s);
  EXPECT_EQ(checked, 800u);
  EXPECT_EQ(present, 500u);
  std::tie(checked, present) = scan_presence(sources(), presence_, start + 691s);
  EXPECT_EQ(checked, 200u);
  EXPECT_EQ(present, 499u) << "a file gone is no longer present";
  // A check that finds no file is still noted as a check, so the piece waits its turn and does not
  // jump ahead as never checked.
  EXPECT_TRUE(presence_.last_check(watch_cid(0)).has_value());
}

}  // namespace
}  // namespace corvetail::app::roles
