// What the list of downloads knows of a download set aside without its job at hand, and how long
// the not-found park holds the ones it parked: while parked, and once lifted only while the source
// hub hands it back to a lane; a stop or a lapse with nobody to take it up again takes it off.
#include "app/downloads/set_aside_downloads.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/downloads/download_parts.hpp"
#include "app/downloads/partial/partial_listing.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "tests/app/downloads/transfer/job_fixture.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

class SetAsideDownloadsTest : public testing::TransferFixture {
 protected:
  static std::string cid(int n) { return fmt::format("{:064x}", n); }
  std::optional<RunningDownload> entry(const std::string& id) const {
    const auto board = state.active_downloads->running();
    const auto found = board.find(id);
    return found == board.end() ? std::nullopt : std::optional<RunningDownload>(found->second);
  }
  RunningDownload known(const std::string& id) {
    return known_figures(*state.active_downloads, "fondo", id, folder.path(), store);
  }
};

TEST_F(SetAsideDownloadsTest, WhatIsKnownComesFromTheListTheDiskOrTheMessage) {
  open_store();
  sql("INSERT INTO messages (id, group_id, media_cid, media_type, media_size) VALUES ('m1', 'g', '" + cid(1) +
      "', 'video/mp4', 3000), ('m2', 'g', '" + cid(2) + "', 'video/mp4', 3000), ('m3', 'g', '" + cid(3) +
      "', 'image/jpeg', 3000)");
  std::filesystem::create_directories(folder.path() / "media");
  // A side record names the bytes received, the size and the type.
  testing::write_text(core::part_file_path(folder.path(), cid(1)), std::string(10, 'p'));
  testing::write_text(partmeta_path(folder.path(), cid(1)),
                      write_partial_meta(PartialMeta{2000, "video/webm", 700, std::nullopt, std::nullopt, std::nullopt, false}));
  // Without a usable one: the file's bytes on disk (at most its length) and its length; the type
  // the message gives.
  testing::write_text(core::part_file_path(folder.path(), cid(2)), std::string(5000, 'p'));
  testing::write_text(partmeta_path(folder.path(), cid(2)), "not a record");
  state.active_downloads->set(cid(4), RunningDownload{"expreso", "video/mp4", 40, 400, true, Awaits::Search});

  const auto disk = std::min<std::uint64_t>(disk_bytes_of(core::part_file_path(folder.path(), cid(2))), 5000);
  ASSERT_GT(disk, 0u);
  struct Case {
    const char* name;
    std::string id;
    RunningDownload known;
  };
  const std::vector<Case> cases{
      {"its side record", cid(1), {"fondo", "video/webm", 700, 2000, true}},
      {"its file, then its message", cid(2), {"fondo", "video/mp4", disk, 5000, true}},
      {"nothing on disk: its message", cid(3), {"fondo", "image/jpeg", 0, 3000, true}},
      {"listed waiting: as listed, for this lane", cid(4), {"fondo", "video/mp4", 40, 400, true}},
      {"nothing at all", cid(5), {"fondo", "", 0, 0, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(known(c.id), c.known) << c.name;
}

// A parked download stays listed while parked; lifted, while the source hub hands it back to a
// lane (of interest, or wanted) so that it is never off the list on its way there; it goes once
// stopped, or lifted with nobody to take it up. A lane's own waiting entry is the lane's.
TEST_F(SetAsideDownloadsTest, TheParkHoldsWhatItParkedWhileItMayRunAgain) {
  auto& parts = *state.downloads;
  auto& board = *state.active_downloads;
  SetAsideDownloads lane;
  const auto parked = [&](int n, Awaits awaits) {
    lane.park(board, cid(n), RunningDownload{"fondo", "video/mp4", 1, 2}, awaits);
  };
  parts.park->park_not_found(cid(1));
  parked(1, Awaits::Source);
  parts.park->park_transient(cid(2));
  parked(2, Awaits::Pause);
  parked(3, Awaits::Source);  // lifted, the user looking at it
  parts.source_hub->set_current(cid(3));
  parked(4, Awaits::Source);  // lifted, wanted
  parts.source_hub->enqueue(cid(4));
  parked(5, Awaits::Source);  // lifted, nobody to take it up
  parts.park->park_not_found(cid(6));
  parked(6, Awaits::Source);  // stopped
  parts.lanes.kept_from_background->keep({cid(6)}, core::KeptCause::Stopped, timers->now(), 0);
  lane.set_aside(board, cid(7), RunningDownload{"fondo", "video/mp4", 1, 2});  // a lane's, its retry due

  settle_parked(board, parts);
  for (int n : {1, 2, 3, 4, 7}) EXPECT_TRUE(entry(cid(n))) << n;
  for (int n : {5, 6}) EXPECT_FALSE(entry(cid(n))) << n;
  board.remove_waiting(cid(1));
  EXPECT_TRUE(entry(cid(1))) << "a lane never takes off what the park holds";

  timers->advance(1201s);  // the parks' time is up
  parts.source_hub->set_current(std::nullopt);
  timers->advance(301s);  // and cid(3) is no longer of interest
  settle_parked(board, parts);
  EXPECT_FALSE(entry(cid(1)));
  EXPECT_FALSE(entry(cid(2)));
  EXPECT_FALSE(entry(cid(3)));
  EXPECT_TRUE(entry(cid(4))) << "the hub requeues a wanted one as its park ends";

  // Taken in again by a lane: the lane's from then on, waiting for its turn.
  EXPECT_TRUE(lane.adopt(board, cid(4)));
  EXPECT_EQ(entry(cid(4)), (RunningDownload{"fondo", "video/mp4", 1, 2, true, Awaits::Turn}));
  EXPECT_FALSE(lane.adopt(board, cid(7))) << "a lane's own entry is no park's";
}

}  // namespace
}  // namespace corvetail::app::downloads
