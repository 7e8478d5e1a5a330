// A released download keeps its serving peers confirmed only while chunks were missing, and
// names the sibling devices that served it.
#include "app/downloads/sources/release_download_sources.hpp"

#include <gtest/gtest.h>

#include "core/history/history_settings.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

const std::string kReleaseCid(64, 'c');

TEST(ReleaseDownloadSourcesTest, PeersStayConfirmedOnlyWhileChunksWereMissing) {
  struct Case {
    const char* name;
    // One entry per chunk, 0 for a missing one; a single 0 is enough to keep the peers confirmed.
    std::vector<std::uint8_t> bitmap;
    bool with_sources;
    bool confirmed;
  };
  const std::vector<Case> cases{
      {"a chunk missing", {1, 0, 1}, true, true},
      {"every chunk held", {1, 1, 1}, true, false},
      {"no sources", {0, 0, 0}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto timers = std::make_shared<p2p::ManualTimerSource>();
    DownloadJob job;
    job.cid = kReleaseCid;
    // A new store for each case, so that no peer confirmed by an earlier case is read back.
    job.confirmed = std::make_shared<ConfirmedSources>(timers);
    job.chunk_bitmap = c.bitmap;
    const auto plain = p2p::PeerId::random(), lethe = p2p::PeerId::random();
    if (c.with_sources) job.sources = {plain, lethe};
    // Inserted even where the job has no sources: the last case shows that this set alone confirms
    // nobody. For a source that is confirmed, membership here sets the flag.
    job.lethe_peers.insert(lethe);
    release_download_sources(job);
    const auto expected = c.confirmed ? std::vector<ConfirmedSource>{{plain, false}, {lethe, true}}
                                      : std::vector<ConfirmedSource>{};
    EXPECT_EQ(job.confirmed->confirmed_sources_for(kReleaseCid), expected);
  }
}

TEST(ReleaseDownloadSourcesTest, SiblingsThatServedChunksAreNamed) {
  // Has to exist before the release, whose log line it collects.
  p2p::testing::LogCapture log;
  DownloadJob job;
  job.cid = kReleaseCid;
  const auto served = p2p::PeerId::random(), idle = p2p::PeerId::random();
  // A megabyte counts 1048576 bytes here: five of them plus 104858, just over a tenth of one,
  // print as 5.1 MB.
  job.sibling_tally[served] = SiblingTally{3, 5 * 1048576 + 104858};
  // A sibling that served no chunk gets no line; the comparison with a list of exactly one line
  // would fail on a second.
  job.sibling_tally[idle] = SiblingTally{0, 0};
  release_download_sources(job);
  EXPECT_EQ(log.lines_with("hermano"),
            std::vector<std::string>{"info [FUENTES] hermano " + core::peer_short(served) + " sirve 3 trozo(s) de " +
                                     kReleaseCid.substr(0, 16) + " (5.1 MB)"});
}

}  // namespace
}  // namespace corvetail::app::downloads
