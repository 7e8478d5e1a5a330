// The layer-1 fetch of derived pieces with a fake host on the hand-driven clock: who is asked
// when (escalation, re-asks 1.5 s and 3.5 s after a "vacío"), what a run leaves behind
// (the winner, penalties, the 60 s cool-down) and its report line.
#include "app/media_fetch/derived_fetch.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/media_fetch/derived_report.hpp"
#include "app/media_fetch/derived_run.hpp"
#include "core/history/history_settings.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/swarm_task/fake_swarm_port.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using swarm_task::testing::new_peer;
using namespace std::chrono_literals;

// Tests the engine that fetches a video's derived pieces by recording what it asks of its host and
// scripting the answers. FakeHost keeps each tracked request with its target and time, and holds
// the sending end of its tracker until answer() sends the outcomes and closes it. A test registers
// a waiter and requests the piece, usually through ask(), then alternates answers, clock steps and
// settle(), which runs the io_context so that the engine's tasks can react. The engine's clock
// moves only when a test advances it, so the offsets checked are exact.
class FakeHost final : public DerivedHost {
 public:
  struct Attempt {
    std::string piece;
    AttemptTarget target;
    p2p::Instant at;
    // Optional so that answer() can destroy the sender: the closed channel is what tells the
    // engine that the attempt is over. Until then the attempt counts as outstanding.
    std::optional<p2p::Sender<MediaTrackEvent>> tracker;
  };

  FakeHost(asio::io_context& io, std::shared_ptr<p2p::ManualTimerSource> clock) : io_(io), clock_(std::move(clock)) {}

  p2p::Receiver<MediaTrackEvent> request_tracked(const std::string& piece, const AttemptTarget& target) override {
    auto [tx, rx] = p2p::unbounded_channel<MediaTrackEvent>();
    attempts.push_back({piece, target, clock_->now(), std::move(tx)});
    // A structured binding is not moved implicitly on return, so the receiver is moved by hand.
    return std::move(rx);
  }
  p2p::BoxFuture<std::vector<p2p::PeerId>> authors_of(const std::string&) override {
    ++author_lookups;
    return p2p::ready_future(authors);
  }
  bool is_excluded(const p2p::PeerId& peer) override { return excluded.contains(peer); }
  // With neither a source hub nor known app sources, the peers the engine meets are the authors a
  // test lists and whoever answers a broadcast.
  std::shared_ptr<downloads::SourceHub> source_hub() override { return nullptr; }
  std::set<p2p::PeerId> app_sources(const std::string&, PieceKind, std::uint64_t) override { return {}; }
  void set_availability(const std::string&, Layer1Report state) override { states.push_back(state); }
  void signal_arrival() override { ++arrivals; }
  void log(const std::string& text) override { lines.push_back(text); }
  std::shared_ptr<p2p::TimerSource> timers() override { return clock_; }
  // Tasks are only queued on the io_context here; they make progress when settle() runs it.
  void spawn(p2p::BoxFuture<void> task) override { p2p::spawn(io_, std::move(task)); }

  /// The peers of attempt `n` answer: an asked message, one outcome each, then the end.
  void answer(std::size_t n, std::vector<std::pair<p2p::PeerId, std::uint8_t>> outcomes) {
    // An attempt can be answered once: the reset at the end leaves no tracker to use a second
    // time.
    auto& tracker = *attempts.at(n).tracker;
    std::vector<p2p::PeerId> asked;
    for (const auto& [peer, code] : outcomes) asked.push_back(peer);
    (void)tracker.try_send(MediaTrackAsked{asked});
    for (const auto& [peer, code] : outcomes) (void)tracker.try_send(MediaTrackOutcome{code, peer});
    attempts.at(n).tracker.reset();
  }

  std::vector<p2p::PeerId> authors;
  std::set<p2p::PeerId> excluded;
  std::vector<Attempt> attempts;
  std::vector<Layer1Report> states;
  std::vector<std::string> lines;
  int arrivals = 0;
  int author_lookups = 0;

 private:
  asio::io_context& io_;
  std::shared_ptr<p2p::ManualTimerSource> clock_;
};

// Codes a peer's outcome carries. In the run's report 8 reads "vacío", 6 reads "datos" and 2 reads
// "perdida".
constexpr std::uint8_t kEmpty = 8, kStored = 6, kTimeout = 1, kConnectionClosed = 2;

class DerivedFetchTest : public ::testing::Test {
 protected:
  void settle() {
    // An io_context that ran out of work stays stopped, and running it again does nothing until it
    // is restarted.
    io.restart();
    // These 30 ms are real time, given to the tasks to react; the engine's manual clock does not
    // move meanwhile.
    io.run_for(std::chrono::milliseconds(30));
  }
  // The clock moves first and the tasks run after it, so whatever fell due in the step has been
  // handled when this returns.
  void advance(p2p::Duration by) {
    clock->advance(by);
    settle();
  }
  void ask(const std::string& piece, std::uint64_t number = 3) {
    engine->want(video, piece);
    engine->request(video, piece, PieceKind::NumberedSegment, number);
    settle();
  }
  p2p::Duration since_start(std::size_t attempt) const { return host->attempts.at(attempt).at - t0; }

  // The host takes io and clock, the engine takes the host, and t0 reads the clock, so these
  // members depend on the order in which they are declared.
  asio::io_context io;
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(io, clock);
  std::shared_ptr<DerivedFetch> engine = DerivedFetch::create(host);
  const std::string video = std::string(64, 'v');
  const std::string piece = std::string(64, 'p');
  const p2p::PeerId author = new_peer(), app_peer = new_peer(), lethe = new_peer();
  p2p::Instant t0 = clock->now();
};

TEST_F(DerivedFetchTest, WithNoRecentSourceTheRunEscalatesReasksAndEndsInCoolDown) {
  host->authors = {author, lethe};
  // One of the two authors is excluded, so only the other may appear in any attempt's target.
  host->excluded = {lethe};
  ask(piece);
  ASSERT_EQ(host->attempts.size(), 2u) << "authors, then one broadcast";
  EXPECT_EQ(host->attempts[0].target.peers, std::vector<p2p::PeerId>{author}) << "a storage node is never asked";
  EXPECT_TRUE(host->attempts[1].target.all_except);
  EXPECT_EQ(host->attempts[1].target.peers, std::vector<p2p::PeerId>{author}) << "the broadcast leaves out who was asked";
  EXPECT_TRUE(engine->is_fetching(piece));
  EXPECT_EQ(host->states, std::vector<Layer1Report>{Layer1Report::Searching});

  host->answer(0, {{author, kEmpty}});
  host->answer(1, {{app_peer, kEmpty}});
  settle();
  // Together with the 1 ms step below this pins the re-ask: nothing at 1499 ms, both requests at
  // 1500 ms.
  advance(1499ms);
  EXPECT_EQ(host->attempts.size(), 2u);
  advance(1ms);
  ASSERT_EQ(host->attempts.size(), 4u) << "both are asked again 1.5 s after their \"vacío\"";
  EXPECT_EQ(since_start(2), 1500ms);
  host->answer(2, {{author, kEmpty}});
  host->answer(3, {{app_peer, kEmpty}});
  settle();
  // From 1.5 s this reaches 3.5 s. The author gets two re-asks and the app one, so the attempts
  // add up to 2 + 2 + 1 = 5.
  advance(2s);
  ASSERT_EQ(host->attempts.size(), 5u) << "only the author is asked a third time, at 3.5 s";
  EXPECT_EQ(host->attempts[4].target.peers, std::vector<p2p::PeerId>{author});
  EXPECT_EQ(since_start(4), 3500ms);
  host->answer(4, {{author, kEmpty}});
  settle();
  // Twelve steps of 1 s lead from 3.5 s to 15.5 s, past the limit of 15 s. The report still says
  // 15000 ms, the limit and not the time the clock ends on.
  for (int i = 0; i < 12; ++i) advance(1s);
  EXPECT_FALSE(engine->is_fetching(piece)) << "the deadline ended the run";
  ASSERT_GE(host->lines.size(), 2u);
  EXPECT_EQ(host->lines[0], fmt::format("[CAPA1] vídeo {}: capa 1 agotada (1 autor(es), 1 app(s) y 0 proveedor(es) DHT "
                                        "sin la pieza · tope de 15 s) — nueva búsqueda en 60 s",
                                        video.substr(0, 16)));
  EXPECT_EQ(host->lines[1], fmt::format("[CAPA1] {} de {} (seg#3) fin=tope en 15000 ms · autor {}: vacío@0 vacío@1500 "
                                        "vacío@3500 · apps 1 pedidas: 1 vacías, 0 fallos · dht en curso 0 prov [] · ganó -",
                                        piece.substr(0, 16), video.substr(0, 16), core::peer_short(author)));
  // Both peers answered without the piece and had no re-ask left when the run ended, so both are
  // penalised.
  EXPECT_EQ(engine->video_sources(video).penalised, (std::set<p2p::PeerId>{author, app_peer}));
  EXPECT_TRUE(engine->is_exhausted(video));
  EXPECT_EQ(host->states.back(), Layer1Report::Exhausted);

  // In cool-down the next piece is not fetched; 60 s later it is.
  p2p::testing::LogCapture log;
  const std::string next(64, 'q');
  ask(next, 4);
  EXPECT_FALSE(engine->is_fetching(next));
  EXPECT_EQ(log.lines_with("capa 1 agotada — sin red").size(), 1u);
  clock->advance(kLayer1CoolDown);
  // The waiter that ask() registered for this piece is still there, so a new request is enough and
  // want is not repeated.
  engine->request(video, next, PieceKind::NumberedSegment, 4);
  settle();
  EXPECT_TRUE(engine->is_fetching(next));
  EXPECT_EQ(host->author_lookups, 1) << "the video's authors are asked once";
}

TEST_F(DerivedFetchTest, TheFirstDelivererWinsAndIsAskedFirstForTheVideosNextPiece) {
  host->authors = {author};
  ask(piece);
  // Only the author's attempt is answered. The broadcast stays open, and the run ends all the same
  // with the first delivery.
  host->answer(0, {{author, kStored}});
  settle();
  EXPECT_FALSE(engine->is_fetching(piece));
  EXPECT_EQ(engine->source_of(piece), std::make_pair(DerivedSourceKind::Author, author));
  EXPECT_EQ(host->arrivals, 1);
  EXPECT_EQ(host->lines[0], fmt::format("[CAPA1] vídeo {}: fuente autor {}", video.substr(0, 16), core::peer_short(author)));
  EXPECT_NE(host->lines[1].find("fin=capa1 en 0 ms · autor " + core::peer_short(author) + ": datos@0"), std::string::npos)
      << host->lines[1];
  EXPECT_NE(host->lines[1].find("ganó autor " + core::peer_short(author) + " @0"), std::string::npos);

  // The next piece: the recent source alone, and escalation as soon as it says "vacío".
  const std::string next(64, 'n');
  // The count doubles as an index: the next attempt made lands at position before. A single new
  // attempt, where the first piece had two at once, shows that the recent source is tried alone.
  const auto before = host->attempts.size();
  ask(next, 4);
  ASSERT_EQ(host->attempts.size(), before + 1);
  EXPECT_EQ(host->attempts.back().target.peers, std::vector<p2p::PeerId>{author});
  advance(500ms);
  host->answer(before, {{author, kEmpty}});
  settle();
  ASSERT_EQ(host->attempts.size(), before + 2) << "escalated at 0.5 s, not at 3 s";
  EXPECT_TRUE(host->attempts.back().target.all_except);
}

TEST_F(DerivedFetchTest, WhenTheLastWaiterLeavesTheRunEndsAndOnlyTheFailedPeerIsPenalised) {
  host->authors = {author};
  ask(piece);
  // A timeout brings no re-ask here, so the author's part is over and it is penalised. The app's
  // empty answer below leaves a re-ask due at 1.5 s instead.
  host->answer(0, {{author, kTimeout}});
  settle();
  host->answer(1, {{app_peer, kEmpty}});
  settle();
  engine->release(piece, ReleaseOutcome::Abandoned);
  // Two seconds go past the 1.5 s at which the app would have been asked again, so an unchanged
  // count shows that the re-ask was dropped.
  advance(2s);
  EXPECT_EQ(host->attempts.size(), 2u) << "nobody waits and nothing is outstanding: no re-ask";
  EXPECT_FALSE(engine->is_fetching(piece));
  EXPECT_NE(host->lines.back().find("fin=abandono"), std::string::npos) << host->lines.back();
  EXPECT_EQ(engine->video_sources(video).penalised, std::set<p2p::PeerId>{author})
      << "a peer whose re-ask was still due is not penalised";
  EXPECT_FALSE(engine->is_exhausted(video)) << "nobody waited";
}

TEST_F(DerivedFetchTest, ARequestLostWithItsConnectionIsAskedAgainOnceAndNeverPenalised) {
  host->authors = {author};
  ask(piece);
  ASSERT_EQ(host->attempts.size(), 2u);
  host->answer(0, {{author, kConnectionClosed}});
  settle();
  ASSERT_EQ(host->attempts.size(), 3u) << "the lost request is asked again at once";
  EXPECT_EQ(host->attempts[2].target.peers, std::vector<p2p::PeerId>{author});
  host->answer(2, {{author, kConnectionClosed}});
  settle();
  advance(2s);
  EXPECT_EQ(host->attempts.size(), 3u) << "a second loss is not asked again";
  // An empty list still sends an asked message that names nobody and then closes the tracker,
  // which ends the broadcast without any peer's outcome.
  host->answer(1, {});
  engine->release(piece, ReleaseOutcome::Abandoned);
  advance(1s);
  EXPECT_FALSE(engine->is_fetching(piece));
  // The clock did not move between the two losses, so both are stamped @0.
  EXPECT_NE(host->lines.back().find("perdida@0 perdida@0"), std::string::npos) << host->lines.back();
  EXPECT_TRUE(engine->video_sources(video).penalised.empty()) << "a lost request says nothing of the peer's copy";
}

TEST_F(DerivedFetchTest, RequestsWithoutWaitersOrWhileARunGoesStartNothing) {
  // No want came before this, so there is no waiter and no run begins.
  engine->request(video, piece, PieceKind::Init, 0);
  settle();
  EXPECT_TRUE(host->attempts.empty());
  ask(piece);
  const auto attempts = host->attempts.size();
  // Another kind and number for the same piece do not start a second run while the first goes on.
  engine->request(video, piece, PieceKind::Init, 0);
  settle();
  EXPECT_EQ(host->attempts.size(), attempts);
  engine->release(piece, ReleaseOutcome::Cache);
  // Only one want was made, so this release finds no waiter to take away and the count stays at 0.
  engine->release(piece, ReleaseOutcome::Cache);
  EXPECT_EQ(engine->waiters(piece).count, 0u);
  EXPECT_FALSE(engine->is_exhausted("other"));
  EXPECT_FALSE(engine->is_fetching("other"));
}

// The background lane keeps the video's chunks off the links while the player waits for a piece
// a run brings, for at most 3 s of that run (past that the piece may come through the lane),
// and for 0.5 s after it was handed a piece layer 1 brought, the time it takes to ask the next.
TEST_F(DerivedFetchTest, ThePlayerWaitsForAVideoWhileARunBringsAPieceAndJustAfter) {
  host->authors = {author};
  EXPECT_FALSE(engine->player_waits_for(video));
  engine->want(video, piece);
  EXPECT_FALSE(engine->player_waits_for(video)) << "no run yet: nothing comes over the links";
  engine->request(video, piece, PieceKind::NumberedSegment, 3);
  settle();
  EXPECT_TRUE(engine->player_waits_for(video));
  EXPECT_FALSE(engine->player_waits_for("other"));
  // With the 1 ms step below this reaches exactly 3000 ms, where the hold on the links ends
  // although the run's requests are still unanswered.
  advance(2999ms);
  EXPECT_TRUE(engine->player_waits_for(video));
  advance(1ms);
  EXPECT_FALSE(engine->player_waits_for(video)) << "3 s of the run are over";

  // An abandoned piece was not handed to the player, so no 0.5 s follows, unlike the Layer1
  // release further down.
  engine->release(piece, ReleaseOutcome::Abandoned);
  EXPECT_FALSE(engine->player_waits_for(video));

  const auto second = std::string(64, 'q');
  // The first piece's attempts are still in the list, so the position of the second piece's first
  // attempt is noted before it is made.
  const auto attempt = host->attempts.size();
  ask(second);
  host->answer(attempt, {{author, kStored}});
  settle();
  ASSERT_FALSE(engine->is_fetching(second));
  EXPECT_TRUE(engine->player_waits_for(video)) << "delivered, not yet handed to the player";
  engine->release(second, ReleaseOutcome::Layer1);
  advance(499ms);
  EXPECT_TRUE(engine->player_waits_for(video)) << "the player asks for its next piece";
  advance(1ms);
  EXPECT_FALSE(engine->player_waits_for(video));
}

// Peers that all answered without the piece send nothing more: the lane gets the links back
// until the re-asks go out, and only while they wait for their answers are they the player's again.
TEST_F(DerivedFetchTest, ThePlayerStopsHoldingTheLinksOnceEveryPeerAskedHasAnsweredWithoutThePiece) {
  host->authors = {author};
  ask(piece);
  ASSERT_EQ(host->attempts.size(), 2u) << "authors, then one broadcast";
  EXPECT_TRUE(engine->player_waits_for(video));
  host->answer(0, {{author, kEmpty}});
  settle();
  EXPECT_TRUE(engine->player_waits_for(video)) << "the broadcast has not been answered";
  host->answer(1, {{app_peer, kEmpty}});
  settle();
  EXPECT_FALSE(engine->player_waits_for(video)) << "every peer asked said it has not the piece";

  // Both empty answers came at 0, so one step of 1.5 s brings both re-asks due together.
  advance(1500ms);
  ASSERT_EQ(host->attempts.size(), 4u) << "the author and the app are asked again";
  EXPECT_TRUE(engine->player_waits_for(video));
  host->answer(2, {{author, kEmpty}});
  settle();
  EXPECT_TRUE(engine->player_waits_for(video)) << "the app has not answered again";
  host->answer(3, {{app_peer, kEmpty}});
  settle();
  // The run is only 1.5 s old, under the 3 s limit, so it is the answers that free the links. The
  // author's last re-ask, at 3.5 s, is still to come.
  EXPECT_FALSE(engine->player_waits_for(video));
}

}  // namespace
}  // namespace corvetail::app
