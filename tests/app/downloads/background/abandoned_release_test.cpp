// Abandoned videos on a metered network: released from the background lane with their bytes
// kept and held for later; nothing moves on an unmetered network, on a desktop, for an object
// the express lane holds or for one abandoned more than 12 hours ago.
#include "app/downloads/background/abandoned_release.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/downloads/download_parts.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Calls the release pass directly on a vector of jobs, with no lane around it. The held and tried
// sets stand for the lane's own, and both keep their contents across the cases of one test.
class AbandonedReleaseTest : public testing::TransferFixture {
 protected:
  static std::string cid(int n) { return fmt::format("{:064x}", n); }
  // Three chunks, all held or all missing, and one random source. The job shares the state's
  // record of confirmed sources, so what a release confirms can be read back from the state.
  DownloadJob job_of(int n, bool complete = false) {
    DownloadJob job;
    job.cid = cid(n);
    job.confirmed = state.downloads->confirmed_sources;
    job.chunk_bitmap.assign(3, complete ? 1 : 0);
    job.sources = {p2p::PeerId::random()};
    return job;
  }
  std::vector<std::string> cids_of(const std::vector<DownloadJob>& jobs) {
    std::vector<std::string> cids;
    for (const auto& job : jobs) cids.push_back(job.cid);
    return cids;
  }
  // The tests turn the network into a desktop's, a metered or an unmetered one through this
  // record, which the code under test reads from the same state.
  NetworkCost& cost() { return *state.downloads->lanes.network_cost; }
  HeldRequests held;
  std::set<std::string, std::less<>> tried;
};

TEST_F(AbandonedReleaseTest, OnlyAMeteredNetworkReleasesAndOnlyRecentAbandons) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool stored_unmetered;
    p2p::Duration abandoned_ago;
    bool in_express;
    bool released;
  };
  // Mode 0 is the desktop, where nothing is released whatever the other fields say. In mode 1
  // stored_unmetered decides, and 11 h and 13 h fall on either side of the 12 h limit.
  const std::vector<Case> cases{
      {"desktop", 0, false, 1h, false, false},
      {"unmetered phone", 1, true, 1h, false, false},
      {"metered, 11 h ago", 1, false, 11h, false, true},
      {"metered, 11 h ago, the express lane holds it", 1, false, 11h, true, false},
      {"metered, 13 h ago", 1, false, 13h, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = cid(++n);
    cost().mode = c.mode;
    cost().stored_unmetered = c.stored_unmetered;
    state.downloads->abandoned->mark_abandoned(id);
    // The mark is made before the clock moves, so its age at the pass is exactly abandoned_ago.
    timers->advance(c.abandoned_ago);
    if (c.in_express) state.downloads->lanes.express_cids->insert(id);
    std::vector<DownloadJob> active;
    // The id was made with ++n, so job_of(n) builds the job for that same cid.
    active.push_back(job_of(n));
    // Copied now, because a release takes the job out of the vector and its sources with it.
    const auto first = active.front().sources.front();
    // Put in beforehand to see the release take it out: a cid left in tried would be dropped as a
    // repeat when its download is queued again.
    tried.insert(id);
    EXPECT_EQ(release_abandoned_videos(active, state, held, tried, own).size(), c.released ? 1u : 0u);
    EXPECT_EQ(active.empty(), c.released);
    EXPECT_EQ(held.contains(id), c.released);
    EXPECT_EQ(tried.contains(id), !c.released);
    if (c.released) {
      EXPECT_EQ(held.at(id), first);
    }
    // The incomplete job's source is recorded as confirmed when it is let go, so it is still known
    // when the download resumes.
    EXPECT_EQ(!state.downloads->confirmed_sources->confirmed_sources_for(id).empty(), c.released);
  }
}

TEST_F(AbandonedReleaseTest, TwoQualifyingJobsInARowGoInOnePassAndACompleteOneConfirmsNothing) {
  cost().mode = 1;
  // Job 3 is the one without a mark and has to stay. Jobs 1 and 2 are neighbours, so removing the
  // first must not make the pass skip the second.
  for (int n : {1, 2, 4}) state.downloads->abandoned->mark_abandoned(cid(n));
  std::vector<DownloadJob> active;
  active.push_back(job_of(1, true));
  active.push_back(job_of(2));
  active.push_back(job_of(3));
  active.push_back(job_of(4));
  // With no source left, job 2 has no peer of its own to be held under. Its type and its 6 of 30
  // bytes must come back in the list of what was released.
  active[1].sources.clear();
  active[1].mime_type = "video/mp4";
  active[1].bytes_received = 6;
  active[1].total_size = 30;
  // What was known of each, for the list of downloads while they are held.
  using Released = std::vector<std::pair<std::string, RunningDownload>>;
  EXPECT_EQ(release_abandoned_videos(active, state, held, tried, own),
            (Released{{cid(1), RunningDownload{"fondo", "", 0, 0}},
                      {cid(2), RunningDownload{"fondo", "video/mp4", 6, 30}},
                      {cid(4), RunningDownload{"fondo", "", 0, 0}}}));
  EXPECT_EQ(cids_of(active), std::vector{cid(3)});
  // Job 1 has a source but holds all three chunks, and nothing is confirmed for a complete
  // download.
  EXPECT_TRUE(state.downloads->confirmed_sources->confirmed_sources_for(cid(1)).empty());
  EXPECT_EQ(held.at(cid(2)), own) << "no source: the node's own peer is asked first";
}

}  // namespace
}  // namespace corvetail::app::downloads
