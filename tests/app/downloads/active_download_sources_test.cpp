// An active download's look at the source hub on each pass: new providers become probe
// candidates once each, and a quiet download starts a new search on the lane's schedule.
#include "app/downloads/sources/active_download_sources.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/downloads/download_parts.hpp"
#include "core/history/history_settings.hpp"
#include "tests/app/downloads/transfer/transfer_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Hands a job built here straight to the function under test, with TransferFixture supplying the
// state, the clock and the captured network commands. The job is local to its test, so what a call
// did shows in the job and in the hub's entry for the same id.
class ActiveDownloadSourcesTest : public testing::TransferFixture {
 protected:
  // The number is written in hexadecimal and padded with zeros to 64 digits: cid(1) ends in 1,
  // cid(11) in b.
  static std::string cid(int n) { return fmt::format("{:064x}", n); }
  SourceHub& hub() { return *state.downloads->source_hub; }

  /// A search of `id` whose lookup reports `peers`, as the network task would.
  void search_finds(const std::string& id, const std::vector<p2p::PeerId>& peers) {
    // No search of this id may be running already. A failed ASSERT here returns from the helper
    // only, and the test goes on.
    ASSERT_EQ(hub().start_search(id, false, 0s), SearchStart::Started);
    // The lookup command is read after this run, and it must be the last one captured.
    run();
    ASSERT_FALSE(other_commands.empty());
    auto* lookup = std::get_if<command::FindDownloadProviders>(&other_commands.back().value);
    ASSERT_NE(lookup, nullptr);
    // Each report carries the lookup's own search value. The run that follows lets the hub take
    // the reports in before the caller asks about them.
    for (const auto& peer : peers) ASSERT_TRUE(lookup->listener.try_send(ProviderFound{lookup->search, peer, 10ms}));
    run();
  }
  DownloadJob job_of(const std::string& id) {
    DownloadJob job;
    job.cid = id;
    job.total_size = 4 * kChunkSize;
    job.chunk_bitmap.assign(4, 0);
    // All three instants start at now, so no new search is due until a test moves one of them
    // back.
    job.started_at = job.last_search_at = job.last_progress_at = timers->now();
    return job;
  }
};

TEST_F(ActiveDownloadSourcesTest, NewProvidersBecomeCandidatesOnceEach) {
  p2p::testing::LogCapture log;
  auto job = job_of(cid(1));
  EXPECT_EQ(add_dht_providers_to_download(job, state, own, "fondo"), 0u) << "no hub entry";
  const auto a = p2p::PeerId::random(), b = p2p::PeerId::random(), source = p2p::PeerId::random(),
             refusing = p2p::PeerId::random();
  job.sources.push_back(source);
  job.refused.insert(refusing);
  // Of the four peers reported, own is this node, source already serves the job and refusing is in
  // its refused set, which leaves a as the one to count.
  search_finds(cid(1), {own, source, refusing, a});
  EXPECT_EQ(add_dht_providers_to_download(job, state, own, "fondo"), 1u) << "only a is new";
  EXPECT_TRUE(job.probe.candidates.contains(a));
  EXPECT_EQ(job.sources, std::vector{source}) << "a probe answer, not the hub, makes a source";
  EXPECT_EQ(add_dht_providers_to_download(job, state, own, "fondo"), 0u) << "the cursor moved past them";
  const auto lines = log.lines_with("proveedor(es) DHT");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], fmt::format("info [FUENTES] {} +1 proveedor(es) DHT a la descarga activa (fondo): {} — META "
                                  "antes de pedirles trozos",
                                  cid(1).substr(0, 16), core::peer_short(a)));

  // Forgetting drops the hub's entry, so the next search builds a new one that is read from its
  // start. The job still has a among its candidates, hence 1 and not 2.
  hub().forget(cid(1));
  search_finds(cid(1), {a, b});
  EXPECT_EQ(add_dht_providers_to_download(job, state, own, "exprés"), 1u)
      << "a replaced entry is read again, but a stays a known candidate";
  EXPECT_TRUE(job.probe.candidates.contains(b));
}

TEST_F(ActiveDownloadSourcesTest, AQuietDownloadSearchesAgainOnItsLanesSchedule) {
  struct Case {
    const char* name;
    bool metered;
    p2p::Duration since_search;
    p2p::Duration since_progress;
    bool searches;
  };
  // Unmetered, 60 s since the last search are enough, whatever the progress. Metered, those 60 s
  // must come with 30 s without progress; neither condition is enough alone.
  const std::vector<Case> cases{
      {"unmetered, 59 s after the last search", false, 59s, 59s, false},
      {"unmetered, 60 s, progress just now", false, 60s, 0s, true},
      {"metered, 60 s, progress 29 s ago", true, 60s, 29s, false},
      {"metered, 60 s, progress 30 s ago", true, 60s, 30s, true},
      {"metered, 59 s, no progress for long", true, 59s, 600s, false},
  };
  // Each case takes an id of its own, from cid(11) on, so a search started by one case cannot
  // answer AlreadyRunning in another.
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = cid(++n);
    state.downloads->lanes.network_cost->mode = c.metered ? 1 : 0;
    timers->advance(10min);
    auto job = job_of(id);
    job.last_search_at = timers->now() - c.since_search;
    job.last_progress_at = timers->now() - c.since_progress;
    EXPECT_EQ(maybe_research(job, state, true), c.searches);
    // The instant moves to now when a search starts and stays put otherwise; the cases begin at
    // least 59 s back, so the two cannot be confused.
    EXPECT_EQ(job.last_search_at == timers->now(), c.searches);
    // Asks the hub itself: AlreadyRunning means that maybe_research did start a search. In the
    // other cases this call may start one, which no later case sees.
    EXPECT_EQ(hub().start_search(id, true, 0s) == SearchStart::AlreadyRunning, c.searches);
  }
}

// With the last search set 1 h ahead, the time elapsed must count as zero, below the 60 s needed,
// and not wrap round to a huge wait that would start a search.
TEST_F(ActiveDownloadSourcesTest, AnInstantAheadCountsAsNoTimeAtAll) {
  auto job = job_of(cid(2));
  job.last_search_at = timers->now() + 1h;
  EXPECT_FALSE(maybe_research(job, state, false));
}

}  // namespace
}  // namespace corvetail::app::downloads
