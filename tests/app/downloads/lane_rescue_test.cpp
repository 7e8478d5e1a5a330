// A lane's rescues on the hand-driven clock: when a download gets one, how often, and what a
// rescue's result adds to it.
#include "app/downloads/rescue/lane_rescue.hpp"

#include <gtest/gtest.h>

#include "core/history/history_settings.hpp"
#include "tests/app/downloads/background/lane_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// The rescue and report/apply helpers share one book, so starting a rescue and taking in its
// result meet in the same record, as they do in a lane.
class LaneRescueTest : public testing::LaneFixture {
 protected:
  bool rescue(DownloadJob& job) { return start_rescue(book, job, RescueHandles{state, {}, own}, timers->now()); }
  // Puts a result straight on the book's channel, so a test can choose its contents without
  // running the rescue task. ASSERT_TRUE leaves only this helper, not the test that called it.
  void report(RescueResult result) { ASSERT_TRUE(book.results.first.try_send(std::move(result))); }
  std::size_t apply(std::vector<DownloadJob>& active) {
    // The count returned is of sources added to the downloads in active, not of holders confirmed.
    return apply_rescue_result(book, active, *state.downloads->confirmed_sources, timers->now());
  }

  RescueBook book{"[MEDIA-SWARM]", true};
};

TEST_F(LaneRescueTest, ADownloadWithoutSourcesIsRescuedOnceItsProbeWaitsForNoOneAndOncePer15s) {
  p2p::testing::LogCapture log;
  auto job = bare_job(cid(1), 4, 0);
  const auto probing = p2p::PeerId::random();
  // One unanswered probe candidate is enough to hold the rescue back, and it counts as pending
  // meanwhile.
  job.probe.candidates.emplace(probing, timers->now());
  EXPECT_FALSE(rescue(job));
  EXPECT_TRUE(rescue_pending(book, job));
  job.probe.candidates.clear();
  EXPECT_FALSE(rescue_pending(book, job));
  job.failure_counts[probing] = 3;
  EXPECT_TRUE(rescue(job));
  // Starting a rescue wipes the failure counts, so the 3 failures noted above no longer weigh on
  // that peer.
  EXPECT_TRUE(job.failure_counts.empty());
  EXPECT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(rescue_pending(book, job));
  EXPECT_EQ(log.lines_with("info [MEDIA-SWARM] 0000000000000000 sin fuentes: rescate (búsqueda DHT + candidatas locales)")
                .size(),
            1u);
  EXPECT_FALSE(rescue(job));  // still running
  std::vector<DownloadJob> active;
  active.push_back(std::move(job));
  // The last field is only the duration to report. The hand-driven clock has not moved since the
  // rescue started.
  report(RescueResult{cid(1), {}, {}, {}, {}, 2s});
  EXPECT_EQ(apply(active), 0u);
  EXPECT_FALSE(rescue_pending(book, active[0]));
  // A finished rescue does not lift the spacing: 14 s is still refused, 15 s exactly is accepted.
  timers->advance(14s);
  EXPECT_FALSE(rescue(active[0]));
  timers->advance(1s);
  EXPECT_TRUE(rescue(active[0]));
}

TEST_F(LaneRescueTest, ADownloadWithSourcesIsRescuedOnlyWhenItsOnlySourceIsMuteOrFailing) {
  p2p::testing::LogCapture log;
  auto job = bare_job(cid(1), 4, 1);
  EXPECT_FALSE(rescue(job));
  // A mark that no longer fits is cleared without starting anything, so it cannot trigger a rescue
  // later.
  job.rescue_mark = RescueMark{RescueMark::Kind::SourcesLost, std::nullopt};  // stale: it has a source again
  EXPECT_FALSE(rescue(job));
  EXPECT_EQ(job.rescue_mark.kind, RescueMark::Kind::Unmarked);
  const auto only = job.sources[0];
  job.rescue_mark = RescueMark{RescueMark::Kind::MuteSource, only};
  EXPECT_TRUE(rescue(job));
  // Starting the rescue consumes the mark; another rescue of a download that has a source needs a
  // new one.
  EXPECT_EQ(job.rescue_mark.kind, RescueMark::Kind::Unmarked);
  EXPECT_EQ(log.lines_with("su única fuente " + core::peer_short(only) + " está muda: rescate").size(), 1u);
  EXPECT_EQ(format_rescue_reason(RescueMark{RescueMark::Kind::FailingSource, only}),
            "su única fuente " + core::peer_short(only) + " falla");
}

TEST_F(LaneRescueTest, AResultAddsTheNewHoldersConfirmsThemAllAndRemembersTheNonHolders) {
  p2p::testing::LogCapture log;
  std::vector<DownloadJob> active;
  active.push_back(bare_job(cid(1), 4, 1));
  const auto current = active[0].sources[0];
  const auto fresh = p2p::PeerId::random();
  const auto lethe = p2p::PeerId::random();
  const auto wrong = p2p::PeerId::random();
  auto& confirmed = *state.downloads->confirmed_sources;
  // Confirmed beforehand so that its absence from the holders below proves the refusal removed it.
  confirmed.confirm_source(cid(1), wrong, false);
  report(RescueResult{cid(1), {current, fresh, lethe}, {lethe}, {wrong}, {}, 1500ms});
  // Three holders are reported but current was already a source, so two are added; all three end
  // up confirmed.
  EXPECT_EQ(apply(active), 2u);
  EXPECT_EQ(active[0].sources, (std::vector<p2p::PeerId>{current, fresh, lethe}));
  EXPECT_TRUE(active[0].lethe_peers.contains(lethe));
  const auto holders = confirmed.confirmed_sources_for(cid(1));
  EXPECT_EQ(holders.size(), 3u);
  EXPECT_TRUE(std::none_of(holders.begin(), holders.end(), [&](const auto& held) { return held.peer == wrong; }));
  // The memory stores the instant it expires, not the instant of the refusal.
  EXPECT_EQ(book.not_holders.at(cid(1)).at(wrong), timers->now() + kNotHolderFor);
  EXPECT_EQ(log.lines_with("rescate: +2 fuente(s) [" + core::peer_short(fresh) + ", " + core::peer_short(lethe) +
                           "] en 1500 ms")
                .size(),
            1u);

  report(RescueResult{cid(1), {current}, {}, {}, {}, 10ms});
  EXPECT_EQ(apply(active), 0u);
  EXPECT_EQ(log.lines_with("info [MEDIA-SWARM] 0000000000000000 rescate sin resultado en 10 ms").size(), 1u);

  // A download that left the lane: its holders are counted in the line, not confirmed.
  report(RescueResult{cid(2), {fresh}, {}, {wrong}, {}, 5ms});
  EXPECT_EQ(apply(active), 0u);
  EXPECT_TRUE(confirmed.confirmed_sources_for(cid(2)).empty());
  // The refusal is remembered even though the download has left the lane.
  EXPECT_TRUE(book.not_holders.contains(cid(2)));
  EXPECT_EQ(log.lines_with("rescate en 5 ms: la descarga ya no está en el carril (1 confirmada(s))").size(), 1u);
  // Memories whose peers all expired go at the next result.
  timers->advance(61s);
  // Expired memories are dropped while a result is applied, not by a timer, so an empty result is
  // sent to trigger it.
  report(RescueResult{cid(3), {}, {}, {}, {}, 1ms});
  (void)apply(active);
  EXPECT_TRUE(book.not_holders.empty());
}


// A Lethe node asked before its copy arrived says "not found"; once the only other source, the
// author, goes silent, the rescue asks it again after the 60 s memory and takes it as a source.
// Another peer that refused, or one the object's doubts keep out, is not asked again.
TEST_F(LaneRescueTest, ALetheNodeThatLackedTheObjectEarlierIsAskedAgainOnceTheRescueMemoryLapses) {
  auto job = bare_job(cid(1), 4, 1);
  const auto author = job.sources[0];
  const auto lethe = p2p::PeerId::random(), refusing = p2p::PeerId::random(), doubted = p2p::PeerId::random();
  job.doubts = state.downloads->doubts;
  job.doubts->mark_peer(cid(1), doubted, "bytes the hash disproves");
  // The doubted peer is also a Lethe node, so only the doubt can keep it out, while refusing is
  // kept out by its refusal.
  job.lethe_peers = {lethe, doubted};
  job.refused = {lethe, refusing, doubted};
  // Built before the job is moved into active, and with its exact size, since a rescue refuses a
  // holder that reports another size.
  const core::MediaV2Meta held{job.total_size, "video/mp4", true};
  // Both would answer as valid holders, so they would show up in the sources if they were asked.
  meta_scripts[refusing] = held;
  meta_scripts[doubted] = held;
  swarm_peers = {lethe, refusing, doubted};
  std::vector<DownloadJob> active;
  active.push_back(std::move(job));
  const auto rescue_once = [&] {
    // Set again each round because the previous start cleared it.
    active[0].rescue_mark = RescueMark{RescueMark::Kind::MuteSource, author};
    meta_asked.clear();
    EXPECT_TRUE(rescue(active[0]));
    // Lets the spawned rescue run and send its result, which must be there before apply.
    advance(1s, 100ms);
    return apply(active);
  };

  EXPECT_EQ(rescue_once(), 0u);  // still copying: "not found"
  EXPECT_EQ(meta_asked, std::vector<p2p::PeerId>{lethe});
  timers->advance(30s);
  EXPECT_EQ(rescue_once(), 0u);
  EXPECT_TRUE(meta_asked.empty()) << "the rescue memory keeps it out for 60 s";
  meta_scripts[lethe] = held;
  // The rescues start about 31 s apart, clear of the 15 s spacing. The refusal noted at about 1 s
  // lapses at about 61 s, just before this third start at about 62 s.
  timers->advance(30s);
  EXPECT_EQ(rescue_once(), 1u);
  EXPECT_EQ(meta_asked, std::vector<p2p::PeerId>{lethe});
  EXPECT_EQ(active[0].sources, (std::vector<p2p::PeerId>{author, lethe}));
  // Becoming a source also takes the node off the job's refused list; the other refusal stays.
  EXPECT_FALSE(active[0].refused.contains(lethe));
  EXPECT_TRUE(active[0].refused.contains(refusing));
}

}  // namespace
}  // namespace corvetail::app::downloads
