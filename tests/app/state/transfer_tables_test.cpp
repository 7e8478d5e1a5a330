// The downloads list the interface is shown, from the board of downloads: a video's HLS pieces
// are listed under the video, never as downloads of their own; the video stands in their place
// when it has no entry itself, with the figures its own entry had when it left, running while any
// of them runs, else waiting for what the soonest of them waits for, and nothing of them once the
// video is whole here or while its whole file is being checked (its own entry gone by then).
#include "app/state/transfer_tables.hpp"

#include <gtest/gtest.h>

#include "app/state/cid_set.hpp"
#include "app/state/media/hls_segment_owners.hpp"
#include "app/state/media/kept_from_background.hpp"

namespace corvetail::app {
namespace {

RunningDownload running(std::uint64_t bytes, std::uint64_t total) { return {"fondo", "video/mp4", bytes, total}; }
RunningDownload waiting(Awaits awaits) { return {"fondo", "", 0, 0, true, awaits}; }

TEST(DownloadsShownTest, AVideosPiecesAreListedUnderIt) {
  struct Case {
    const char* name;
    std::map<std::string, RunningDownload> board;
    std::vector<ActiveDownload> shown;
    bool video_whole = false;
    bool video_verifying = false;
    /// Listed, then off the board, before the entries of `board`.
    std::map<std::string, RunningDownload> gone = {};
  };
  const ActiveDownload video_running{"video", "fondo", "video/mp4", 6, 28, false, ""};
  const std::vector<Case> cases = {
      {"the video runs, its pieces wait",
       {{"video", running(6, 28)}, {"init", waiting(Awaits::Turn)}, {"seg1", waiting(Awaits::Source)}},
       {video_running}},
      {"only its pieces wait: the video in their place, for the soonest of them",
       {{"seg1", waiting(Awaits::Source)}, {"seg2", waiting(Awaits::Search)}},
       {{"video", "fondo", "video/mp4", 0, 0, true, "search"}}},
      {"one of its pieces runs",
       {{"seg1", waiting(Awaits::Source)}, {"seg2", running(1, 2)}},
       {{"video", "fondo", "video/mp4", 0, 0, false, ""}}},
      {"its pieces wait for a retry after nobody could be reached: nobody has it now",
       {{"seg1", waiting(Awaits::Holder)}},
       {{"video", "fondo", "video/mp4", 0, 0, true, "source"}}},
      {"a piece of a video nobody noted is a download of its own",
       {{"other", waiting(Awaits::Turn)}, {"seg1", waiting(Awaits::Turn)}},
       {{"other", "fondo", "", 0, 0, true, "turn"}, {"video", "fondo", "video/mp4", 0, 0, true, "turn"}}},
      {"the video is whole here: its pieces, parked or running, are cut from it",
       {{"seg1", waiting(Awaits::Source)}, {"seg2", running(1, 2)}, {"other", waiting(Awaits::Turn)}},
       {{"other", "fondo", "", 0, 0, true, "turn"}},
       true},
      {"the video's whole file is being checked: its pieces are cut from it",
       {{"seg1", waiting(Awaits::Holder)}, {"other", waiting(Awaits::Turn)}},
       {{"other", "fondo", "", 0, 0, true, "turn"}},
       false,
       true},
      {"its own download ended, its start fetched: the video stands for its pieces with its figures",
       {{"seg1", waiting(Awaits::Search)}, {"seg2", running(1, 2)}},
       {{"video", "fondo", "video/mp4", 6, 28, false, ""}},
       false,
       false,
       {{"video", running(6, 28)}}},
      {"what left without a size tells none, nor what is not one of the video's",
       {{"seg1", waiting(Awaits::Search)}},
       {{"video", "fondo", "video/mp4", 0, 0, true, "search"}},
       false,
       false,
       {{"video", waiting(Awaits::Holder)}, {"other", running(6, 28)}}},
  };
  for (const auto& c : cases) {
    HlsSegmentOwners pieces;
    for (const auto* piece : {"init", "seg1", "seg2"}) pieces.note(piece, {"video", "video/mp4"});
    if (c.video_whole) pieces.video_whole("video");
    CidSet verifying;
    if (c.video_verifying) verifying.insert("video");
    ActiveDownloadBoard board;
    for (const auto& [cid, download] : c.gone) board.set(cid, download);
    for (const auto& [cid, download] : c.gone) board.remove(cid);
    for (const auto& [cid, download] : c.board) board.set(cid, download);
    EXPECT_EQ(board.shown(KeptFromBackground{}, pieces, verifying), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::app
