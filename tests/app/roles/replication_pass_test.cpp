// One census pass against Lethe nodes that answer from a table, on a hand-driven clock: the
// window of 1,500 pieces, own pieces without a copy first, the caps, the start delay, the hold
// after a refused push, a lost copy withdrawn, and the copies an earlier run stored.
#include "app/roles/replication_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/roles/backup_queue.hpp"
#include "app/roles/replication_census.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

std::string piece_id(int n, char fill = 'z') {
  auto text = std::to_string(n);
  return std::string(64 - text.size(), fill) + text;
}

// Lethe nodes that answer at once from what they hold; pushes are answered with `push_answer`.
// A node in `claims_all` says yes to every id, but shows only the copies it holds; a node in
// `silent` lets every copy test run out its 10 s on `clock`. The copy tests of pieces in
// `unreadable` are not made: this node's own bytes of them cannot be read. Asked for the whole
// of a piece, a holder gives back its bytes in `objects`, each range `range_takes` on `clock`,
// and a claimant that holds none gives as many zeros (`length_of` changes the length it says).
struct TableLethes {
  std::map<p2p::PeerId, std::set<std::string>> holds;
  std::set<p2p::PeerId> claims_all;
  std::set<p2p::PeerId> silent;
  std::set<std::string> unreadable;
  std::map<std::string, Bytes> objects;
  std::map<std::string, std::uint64_t> length_of;
  p2p::Duration range_takes{};
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  PushResult push_answer = PushResult::Accepted;
  std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> asked;
  std::vector<PushJob> pushed;
  std::vector<std::pair<p2p::PeerId, std::string>> tested;
  std::vector<std::pair<p2p::PeerId, std::uint64_t>> ranges;
  std::size_t short_by = 0;

  // What a silent node's answer comes to once the 10 s of a test ran out.
  template <class T>
  p2p::BoxFuture<T> silence(T unanswered) {
    std::shared_ptr<p2p::Sleep> limit = clock->sleep(10s);
    return p2p::make_future<T>([limit, unanswered](p2p::Context& cx) -> p2p::Poll<T> {
      if (limit->poll(cx).is_pending()) return p2p::pending;
      return unanswered;
    });
  }
  bool gives(const p2p::PeerId& peer, const std::string& cid) {
    return (holds[peer].contains(cid) || claims_all.contains(peer)) && objects.contains(cid);
  }

  CensusExchanges exchanges() {
    return {[this](p2p::PeerId peer, std::vector<std::string> cids) {
              asked.emplace_back(peer, cids);
              Bytes answer;
              for (const auto& cid : cids) answer.push_back(claims_all.contains(peer) || holds[peer].contains(cid) ? 1 : 0);
              answer.resize(answer.size() - std::min(short_by, answer.size()));
              return p2p::ready_future(std::optional<Bytes>(std::move(answer)));
            },
            [this](PushJob job) {
              pushed.push_back(job);
              return p2p::ready_future(push_answer);
            },
            [](const p2p::PeerId&) {},
            [this](p2p::PeerId peer, std::string cid, std::uint64_t) -> p2p::BoxFuture<CopyCheck> {
              if (unreadable.contains(cid)) return p2p::ready_future(CopyCheck::Untested);
              tested.emplace_back(peer, cid);
              if (silent.contains(peer)) return silence(CopyCheck::Unanswered);
              return p2p::ready_future(holds[peer].contains(cid) ? CopyCheck::Shown : CopyCheck::Refuted);
            },
            [this](p2p::PeerId peer, std::string cid) -> p2p::BoxFuture<LengthGiven> {
              if (silent.contains(peer)) return silence(LengthGiven(tl::unexpected(CopyCheck::Unanswered)));
              if (!gives(peer, cid)) return p2p::ready_future(LengthGiven(tl::unexpected(CopyCheck::Refuted)));
              const auto told = length_of.find(cid);
              return p2p::ready_future(LengthGiven(told != length_of.end() ? told->second : objects[cid].size()));
            },
            [this](p2p::PeerId peer, std::string cid, std::uint64_t offset, std::uint32_t length) -> p2p::BoxFuture<RangeGiven> {
              ranges.emplace_back(peer, offset);
              if (silent.contains(peer)) return silence(RangeGiven(tl::unexpected(CopyCheck::Unanswered)));
              if (!gives(peer, cid)) return p2p::ready_future(RangeGiven(tl::unexpected(CopyCheck::Refuted)));
              const auto& bytes = objects[cid];
              Bytes given(length, 0);
              if (holds[peer].contains(cid) && offset + length <= bytes.size()) {
                given.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
              }
              clock->advance(range_takes);
              return p2p::ready_future(RangeGiven(std::move(given)));
            },
            [this] { return clock->now(); }};
  }
  std::size_t asked_cids() const {
    std::size_t n = 0;
    for (const auto& [peer, cids] : asked) n += cids.size();
    return n;
  }
};

class ReplicationPassTest : public ::testing::Test {
 protected:
  std::vector<CensusChange> pass(bool paused = false) {
    PassInputs inputs{watchlist, on_disk, [this](std::string_view) { return holders; }, paused, now, known, signers()};
    auto exchanges = lethes.exchanges();
    auto running = run_replication_pass(memory, census, std::move(inputs), exchanges);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = running.poll(cx);
    EXPECT_TRUE(polled.is_ready()) << "every exchange here answers at once";
    return polled.is_ready() ? polled.take() : std::vector<CensusChange>{};
  }
  /// Runs the pass to its end, the tests' clock a second further while it waits; how long it
  /// took, in whole seconds of that clock.
  std::chrono::seconds timed_pass() {
    PassInputs inputs{watchlist, on_disk, [this](std::string_view) { return holders; }, false, now, known, signers()};
    auto exchanges = lethes.exchanges();
    auto running = run_replication_pass(memory, census, std::move(inputs), exchanges);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    std::chrono::seconds took{0};
    while (running.poll(cx).is_pending() && took < 2000s) {
      lethes.clock->advance(1s);
      ++took;
    }
    return took;
  }
  /// The attestations known, as the pass reads them.
  std::function<std::map<p2p::PeerId, std::uint64_t>(std::string_view)> signers() {
    return [this](std::string_view cid) {
      const auto found = attestations.find(std::string(cid));
      return found == attestations.end() ? std::map<p2p::PeerId, std::uint64_t>{} : found->second;
    };
  }
  bool asked(const p2p::PeerId& peer) const {
    return std::any_of(lethes.asked.begin(), lethes.asked.end(), [&](const auto& question) { return question.first == peer; });
  }
  std::size_t tests_of(const p2p::PeerId& peer) const {
    return static_cast<std::size_t>(std::count_if(lethes.tested.begin(), lethes.tested.end(),
                                                  [&](const auto& test) { return test.first == peer; }));
  }
  void watch(int count, bool own, char fill = 'z') {
    for (int n = 0; n < count; ++n) {
      watchlist.push_back({piece_id(n, fill), "image/jpeg", 100, own});
      on_disk[piece_id(n, fill)] = 100;
    }
  }
  std::size_t pushes_to(const p2p::PeerId& peer) const {
    return static_cast<std::size_t>(
        std::count_if(lethes.pushed.begin(), lethes.pushed.end(), [&](const PushJob& job) { return job.peer == peer; }));
  }

  p2p::PeerId a = p2p::PeerId::random(), b = p2p::PeerId::random();
  std::vector<p2p::PeerId> holders{a};
  std::set<p2p::PeerId> known{a, b};
  std::vector<WatchedPiece> watchlist;
  std::map<std::string, std::uint64_t> on_disk;
  /// Content id -> who signed for it, when (ns).
  std::map<std::string, std::map<p2p::PeerId, std::uint64_t>> attestations;
  CensusMemory memory;  // seed 0: a piece that is not own and not hex waits 0 s
  ConfirmedCopies census;
  TableLethes lethes;
  p2p::Instant now = p2p::Instant{} + 100'000s;
};

TEST_F(ReplicationPassTest, AWindowOfFifteenHundredUnlessOwnWithoutACopy) {
  struct Case {
    int pieces;
    bool own;
    std::size_t asked_first, asked_second;
  } cases[] = {{1500, false, 1500, 1500}, {1501, false, 1500, 1500}, {1501, true, 1501, 1501}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pieces << " pieces, own " << c.own);
    watchlist.clear();
    on_disk.clear();
    memory = {};
    watch(c.pieces, c.own);
    lethes = {};
    pass();
    EXPECT_EQ(lethes.asked_cids(), c.asked_first);
    std::set<std::string> first;
    for (const auto& [peer, cids] : lethes.asked) first.insert(cids.begin(), cids.end());
    lethes = {};
    now += 5s;
    pass();
    EXPECT_EQ(lethes.asked_cids(), c.asked_second);
    for (const auto& [peer, cids] : lethes.asked) EXPECT_LE(cids.size(), kCensusBatchMax);
    if (c.pieces == 1501 && !c.own) {
      EXPECT_FALSE(first.contains(piece_id(1500))) << "the last piece waits for the next window";
      std::set<std::string> second;
      for (const auto& [peer, cids] : lethes.asked) second.insert(cids.begin(), cids.end());
      EXPECT_TRUE(second.contains(piece_id(1500)));
      EXPECT_FALSE(second.contains(piece_id(1499)));
    }
  }
}

TEST_F(ReplicationPassTest, AnOwnPieceWithoutACopyTakesThePassAlone) {
  watch(50, false);
  watchlist.push_back({"own-piece", "video/mp4", 0, true});
  on_disk["own-piece"] = 1;  // size 0: any bytes count
  pass();
  ASSERT_EQ(lethes.pushed.size(), 1u);
  EXPECT_EQ(lethes.pushed[0].cid, "own-piece");
  EXPECT_TRUE(lethes.pushed[0].own);
  watchlist.pop_back();
  lethes = {};
  now += 5s;
  pass();
  EXPECT_EQ(lethes.pushed.size(), 24u) << "without it the others go, 24 a pass";
}

TEST_F(ReplicationPassTest, CapsPerNodeAndPerPassAndLowerWhilePaused) {
  struct Case {
    int pieces;
    bool own;
    bool paused;
    std::size_t holders;
    std::size_t pushed;
  } cases[] = {{200, true, false, 1, 96},  {200, true, false, 2, 128}, {50, false, false, 2, 24},
               {200, true, true, 2, 8},    {50, false, true, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pieces << " own " << c.own << " paused " << c.paused << " nodes "
                                    << c.holders);
    watchlist.clear();
    on_disk.clear();
    memory = {};
    lethes = {};
    holders = c.holders == 1 ? std::vector<p2p::PeerId>{a} : std::vector<p2p::PeerId>{a, b};
    if (c.paused) lethes.push_answer = PushResult::Skipped;
    watch(c.pieces, c.own);
    pass(c.paused);
    EXPECT_EQ(lethes.pushed.size(), c.pushed);
    EXPECT_LE(pushes_to(a), 96u);
    EXPECT_GT(memory.counters.held_by_cap, 0u);
    if (c.paused) {
      EXPECT_TRUE(memory.in_flight[a].empty() && memory.in_flight[b].empty()) << "a skipped push records nothing";
      EXPECT_TRUE(memory.push_failed_at.empty());
    }
  }
  // With 96 in flight to the one node, nothing more goes to it until they land or age out.
  watchlist.clear();
  on_disk.clear();
  memory = {};
  lethes = {};
  holders = {a};
  watch(200, true);
  pass();
  lethes.pushed.clear();
  now += 5s;
  pass();
  EXPECT_TRUE(lethes.pushed.empty());
  now += 180s;
  pass();
  EXPECT_EQ(lethes.pushed.size(), 96u) << "in-flight pushes are forgotten after 180 s";
}

TEST_F(ReplicationPassTest, ThePieceOfAnotherWaitsItsStartDelayEveryPassAlike) {
  // seed = the last 8 bytes of bytes 1..38 = 0x1f20212223242526; H = 0x9f86d081884c7d65;
  // python3 -c "print(((0x1f20212223242526 ^ 0x9f86d081884c7d65) * 180) >> 64)" -> 90
  Bytes own_peer(38);
  for (std::size_t i = 0; i < own_peer.size(); ++i) own_peer[i] = static_cast<std::uint8_t>(i + 1);
  memory.node_seed = census_node_seed(own_peer);
  const std::string cid = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  EXPECT_EQ(push_start_delay_seconds(memory.node_seed, cid), 90u);
  EXPECT_EQ(push_start_delay_seconds(memory.node_seed, "not-hex-at-all"),
            push_start_delay_seconds(memory.node_seed, "00"))
      << "an id that does not start with hex reads as 0";
  watchlist.push_back({cid, "image/jpeg", 10, false});
  on_disk[cid] = 10;
  const auto first = now;
  pass();
  EXPECT_TRUE(lethes.pushed.empty());
  EXPECT_EQ(memory.counters.held_by_delay, 1u);
  now = first + 89s;
  pass();
  EXPECT_TRUE(lethes.pushed.empty());
  now = first + 90s;
  pass();
  ASSERT_EQ(lethes.pushed.size(), 1u);
  EXPECT_FALSE(lethes.pushed[0].own);
}

TEST_F(ReplicationPassTest, ARefusedPushHoldsTheNodeThirtySeconds) {
  watch(3, true);
  lethes.push_answer = PushResult::Failed;
  pass();
  EXPECT_EQ(lethes.pushed.size(), 3u);
  lethes.pushed.clear();
  const auto failed = now;
  now = failed + 29s;
  pass();
  EXPECT_TRUE(lethes.pushed.empty());
  EXPECT_EQ(memory.counters.held_by_failure, 3u) << "every candidate for the node counts as held";
  now = failed + 30s;
  pass();
  EXPECT_EQ(lethes.pushed.size(), 3u);
}

TEST_F(ReplicationPassTest, AConfirmedCopyIsRecheckedWhenDueAndWithdrawnWhenLost) {
  watch(1, true);
  const auto cid = piece_id(0);
  lethes.holds[a] = {cid};
  auto changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{cid, a, true}}));
  EXPECT_TRUE(census.contains(a, cid));
  EXPECT_TRUE(lethes.pushed.empty());

  // Three copies and no re-check due: no traffic.
  const auto c = p2p::PeerId::random();
  census.insert(b, cid);
  census.insert(c, cid);
  holders = {a, b};
  lethes.asked.clear();
  now += 7199s;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(lethes.asked.empty());

  now += 1s;
  lethes.holds[a].clear();
  lethes.holds[b] = {cid};
  lethes.holds[c] = {cid};
  changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{cid, a, false}}));
  EXPECT_FALSE(census.contains(a, cid));
  ASSERT_EQ(lethes.asked.size(), 3u) << "every counted holder re-asked, the one no longer chosen too";

  lethes = {};
  now += 5s;
  pass();
  ASSERT_EQ(lethes.asked.size(), 1u) << "below three again: the lost holder is probed";
  EXPECT_EQ(lethes.asked[0].first, a);
  EXPECT_EQ(lethes.pushed.size(), 1u);
}

// A node holding nothing that says yes to everything was counted as the holder of a photo and
// a video. Every yes is now tested on the piece's bytes: the liar is never counted, loses the
// copies it was counted for (from an earlier run's confirmations), and is not asked again for
// ten minutes; an honest node is counted as before, and a listed copy it can no longer show at
// its re-check goes too.
TEST_F(ReplicationPassTest, AClaimedCopyCountsOnlyOnceShownAndALiarLosesEveryCopy) {
  watch(2, true);
  const auto photo = piece_id(0), video = piece_id(1);
  const auto liar = b;
  holders = {a, liar};
  lethes.holds[a] = {photo};
  lethes.claims_all = {liar};
  memory.unproven[video] = {liar};  // from a stored confirmation

  auto changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{photo, a, true}, {video, liar, false}}));
  EXPECT_TRUE(census.contains(a, photo));
  EXPECT_EQ(census.replicas(video), 0u);
  EXPECT_FALSE(census.contains(liar, photo));
  EXPECT_EQ(std::count(lethes.tested.begin(), lethes.tested.end(), std::make_pair(liar, photo)), 1)
      << "the liar's yes was tested";
  EXPECT_EQ(std::count_if(lethes.pushed.begin(), lethes.pushed.end(), [&](const PushJob& job) { return job.peer == liar; }),
            0)
      << "a node that says it holds a piece is not asked to fetch it";

  const auto caught = now;
  for (const auto wait : {599s, 600s}) {
    lethes.asked.clear();
    now = caught + wait;
    pass();
    const bool asked_liar = std::any_of(lethes.asked.begin(), lethes.asked.end(),
                                        [&](const auto& asked) { return asked.first == liar; });
    EXPECT_EQ(asked_liar, wait >= 600s) << wait.count() << " s after it was caught";
  }
  EXPECT_FALSE(census.contains(liar, photo));

  // The honest node's copy is re-checked when due; saying yes without the bytes withdraws it.
  lethes = {};
  holders = {a};
  lethes.claims_all = {a};
  watchlist.pop_back();  // the photo alone, so that only its re-check asks the node
  now += 7200s;
  changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{photo, a, false}}));
  EXPECT_EQ(census.size(), 0u);
}

// The user deleted the video this node had backed up on a Lethe node: the node's own bytes of
// it cannot be read, which says nothing of the holder. It keeps both copies it is counted for
// (the video's is now the only one left) and is asked again in the next pass; a new claim of
// the video is simply not counted, and no push goes for it.
TEST_F(ReplicationPassTest, AnHonestHolderKeepsItsCopiesWhenTheFileHereIsGone) {
  watch(2, true);
  const auto photo = piece_id(0), video = piece_id(1);
  lethes.holds[a] = {photo, video};
  census.insert(a, photo);
  census.insert(a, video);  // both re-checks due
  lethes.unreadable = {video};
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(census.contains(a, photo) && census.contains(a, video));
  EXPECT_EQ(std::count(lethes.tested.begin(), lethes.tested.end(), std::make_pair(a, photo)), 1);

  holders = {a, b};
  lethes.holds[b] = {video};
  watchlist.push_back({piece_id(2), "image/jpeg", 100, true});
  on_disk[piece_id(2)] = 100;
  lethes.holds[a].insert(piece_id(2));
  lethes.asked.clear();
  now += 5s;
  const auto changes = pass();
  EXPECT_TRUE(asked(a)) << "not left out";
  EXPECT_EQ(changes, (std::vector<CensusChange>{{piece_id(2), a, true}}));
  EXPECT_FALSE(census.contains(b, video)) << "b's yes for the video could not be tested here";
  EXPECT_TRUE(std::none_of(lethes.pushed.begin(), lethes.pushed.end(), [&](const PushJob& job) { return job.cid == video; }))
      << "nor is b asked to fetch what it says it has";
}

// A node claims 500 pieces. One that answers every range with other bytes is caught at its first
// test and asked nothing more in the pass; one that lets every test run out its 10 s holds the
// pass for those 10 s, not for 50 rounds of 10 tests (500 s). Silence may be slowness: the silent
// node keeps the copy it was counted for and is left out one minute, not ten; only its third
// silence in a row counts as a copy it cannot show.
TEST_F(ReplicationPassTest, AClaimantThatFailsATestIsAskedNothingMoreInThePass) {
  const struct {
    const char* name;
    bool silent;
    std::chrono::seconds pass_takes;
    bool keeps_its_copy;
    std::chrono::seconds left_out;
  } cases[] = {{"answers other bytes", false, 0s, false, 600s}, {"never answers", true, 10s, true, 60s}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watchlist.clear();
    on_disk.clear();
    memory = {};
    census.erase_holders({a, b});
    lethes = {};
    watch(500, true);
    const auto claimant = b;
    holders = {a, claimant};
    for (const auto& piece : watchlist) lethes.holds[a].insert(piece.cid);
    lethes.claims_all = {claimant};
    if (c.silent) lethes.silent = {claimant};
    census.insert(claimant, piece_id(7));  // from an earlier run's confirmations
    memory.last_scheduled[piece_id(7)] = now;

    EXPECT_EQ(timed_pass(), c.pass_takes);
    EXPECT_LE(tests_of(claimant), 10u) << "at most the tests going at once";
    EXPECT_EQ(census.size(), 500u + (c.keeps_its_copy ? 1 : 0)) << "a's 500, shown";
    EXPECT_EQ(census.contains(claimant, piece_id(7)), c.keeps_its_copy);

    const auto failed = now;
    for (const auto wait : {c.left_out - 1s, c.left_out}) {
      lethes.asked.clear();
      now = failed + wait;
      timed_pass();
      EXPECT_EQ(asked(claimant), wait == c.left_out) << wait.count() << " s after";
    }
  }
  // The silent one has now been silent twice in a row; the third time it loses what it is
  // counted for and is left out ten minutes.
  ASSERT_TRUE(census.contains(b, piece_id(7)));
  const auto third = now + 60s;
  now = third;
  timed_pass();
  EXPECT_FALSE(census.contains(b, piece_id(7)));
  lethes.asked.clear();
  now = third + 599s;
  timed_pass();
  EXPECT_FALSE(asked(b));
}

// A node that never answers is caught at its third silence in a row and left out ten minutes.
// Its conviction ends the run: once back, a single silence leaves it out one minute and costs
// it the copies it is counted for no more than any silence does, as for a node never caught
// (were the run kept, every later silence would convict it again). Verdicts go once they no
// longer act: a catch after its ten minutes, a silence after half an hour.
TEST_F(ReplicationPassTest, AConvictionEndsTheRunOfSilencesAndLapsedVerdictsAreForgotten) {
  watch(2, true);
  const auto silent = b;
  holders = {a, silent};
  lethes.holds[a] = {piece_id(0), piece_id(1)};
  lethes.claims_all = {silent};
  lethes.silent = {silent};
  const auto start = now;
  for (const auto wait : {0s, 60s, 120s}) {
    now = start + wait;
    timed_pass();
  }
  ASSERT_EQ(memory.caught_at.count(silent), 1u) << "caught at its third silence";
  EXPECT_EQ(memory.silences.count(silent), 0u) << "the run ends with the conviction";

  now = start + 120s + kRefutedHold;
  census.insert(silent, piece_id(1));  // from an earlier run's confirmations; not due
  memory.last_scheduled[piece_id(1)] = now;
  lethes.asked.clear();
  timed_pass();
  ASSERT_TRUE(asked(silent)) << "back after ten minutes";
  EXPECT_EQ(memory.silences.at(silent).in_a_row, 1u);
  EXPECT_EQ(memory.caught_at.count(silent), 0u) << "not caught again, and the old catch forgotten";
  EXPECT_TRUE(census.contains(silent, piece_id(1))) << "one silence costs no other copy";
  lethes.asked.clear();
  now += kSilenceHold;
  timed_pass();
  EXPECT_TRUE(asked(silent)) << "left out one minute, not ten";

  holders = {a};
  now += kSilenceRunLife;
  timed_pass();
  EXPECT_TRUE(memory.silences.empty());
  EXPECT_TRUE(memory.caught_at.empty());
}

// A counted copy whose re-check test goes unanswered is no longer counted; the node keeps the
// copy whose re-check is not due, and is asked again after a minute.
TEST_F(ReplicationPassTest, ACopyNotShownAtItsRecheckForWantOfAnAnswerIsNoLongerCounted) {
  watch(2, true);
  const auto due = piece_id(0), not_due = piece_id(1);
  lethes.holds[a] = {due, not_due};
  lethes.silent = {a};
  census.insert(a, due);
  census.insert(a, not_due);
  memory.last_scheduled[not_due] = now;
  std::vector<CensusChange> changes;
  {
    PassInputs inputs{watchlist, on_disk, [this](std::string_view) { return holders; }, false, now, known, signers()};
    auto exchanges = lethes.exchanges();
    auto running = run_replication_pass(memory, census, std::move(inputs), exchanges);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    EXPECT_TRUE(running.poll(cx).is_pending());
    lethes.clock->advance(10s);
    auto polled = running.poll(cx);
    ASSERT_TRUE(polled.is_ready()) << "the test's 10 s ran out";
    changes = polled.take();
  }
  EXPECT_EQ(changes, (std::vector<CensusChange>{{due, a, false}}));
  EXPECT_TRUE(census.contains(a, not_due));
  lethes.silent.clear();
  lethes.asked.clear();
  now += 60s;
  changes = pass();
  EXPECT_TRUE(asked(a));
  EXPECT_EQ(changes, (std::vector<CensusChange>{{due, a, true}})) << "shown again, counted again";
}

TEST_F(ReplicationPassTest, AShortProbeAnswerLeavesTheRestForAPush) {
  watch(2, true);
  lethes.holds[a] = {piece_id(0), piece_id(1)};
  lethes.short_by = 1;
  auto changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{piece_id(0), a, true}}));
  ASSERT_EQ(lethes.pushed.size(), 1u);
  EXPECT_EQ(lethes.pushed[0].cid, piece_id(1));
}

// A copy stored by an earlier run (a confirmation in the store) came back at start counted, and
// not due for two hours: a node that had only said yes kept the photo "held elsewhere" for the
// clean-up. Now each stored copy is asked about again in the first pass and counts once shown;
// with the file gone here there is nothing to test it on, and the node's word is taken. Each
// case: one stored copy of a photo on `a`.
TEST_F(ReplicationPassTest, AStoredCopyCountsOnceItsNodeShowsItAgain) {
  const auto photo = piece_id(0);
  const struct {
    const char* what;
    bool here;        // the photo's file is here
    bool holds;       // a holds it
    bool claims_all;  // a says yes to every id
    bool a_known;     // a is among the Lethe nodes known
    bool counted;
    std::vector<CensusChange> changes;
    bool still_stored;  // asked about again in the next pass
  } cases[] = {
      {"shown again", true, true, false, true, true, {{photo, a, true}}, false},
      {"a yes it cannot show", true, false, true, true, false, {{photo, a, false}}, false},
      {"its no", true, false, false, true, false, {{photo, a, false}}, false},
      {"its yes, the file gone here", false, true, false, true, true, {{photo, a, true}}, false},
      {"its no, the file gone here", false, false, false, true, false, {{photo, a, false}}, false},
      {"a node not known now", true, true, false, false, false, {}, true},
  };
  for (const auto& c : cases) {
    memory = {};
    census.erase_holders({a});
    lethes = {};
    watchlist = {{photo, "image/jpeg", 100, true}};
    on_disk.clear();
    if (c.here) on_disk[photo] = 100;
    if (c.holds) lethes.holds[a] = {photo};
    if (c.claims_all) lethes.claims_all = {a};
    known = c.a_known ? std::set<p2p::PeerId>{a} : std::set<p2p::PeerId>{};
    holders = {};  // nobody chosen: only the stored copy is asked about
    const core::LetheConfirmationPair stored{a.to_base58(), photo};
    ASSERT_EQ(admit_confirmations(census, memory, {stored}, {photo}, nullptr), 1u) << c.what;
    EXPECT_EQ(census.size(), 0u) << c.what << ": not counted before it is asked about";
    const auto changes = pass();
    EXPECT_EQ(census.contains(a, photo), c.counted) << c.what;
    EXPECT_EQ(changes, c.changes) << c.what;
    EXPECT_EQ(memory.unproven.contains(photo), c.still_stored) << c.what;
    EXPECT_EQ(tests_of(a), c.here && c.a_known && (c.holds || c.claims_all) ? 1u : 0u)
        << c.what << ": a yes is tested when the file is here";
  }
}

// The user's file of a photo is gone (a clean-up removed it, kept on `a`): its copy on `a` was
// never looked at again, and a node that had dropped the photo kept its mark. It is asked again
// when due, as is a node no longer among the chosen holders, and goes at its first no; a yes
// needs no test, which could not be made.
TEST_F(ReplicationPassTest, ACountedCopyOfAPieceGoneHereIsStillAskedAndGoesAtItsFirstNo) {
  const auto photo = piece_id(0);
  watchlist = {{photo, "image/jpeg", 100, true}};
  census.insert(a, photo);
  census.insert(b, photo);
  holders = {a};
  lethes.holds[a] = {photo};
  lethes.holds[b] = {photo};
  memory.last_scheduled[photo] = now;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(lethes.asked.empty()) << "not due";

  now += 7200s;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(asked(a) && asked(b));
  EXPECT_TRUE(lethes.tested.empty());
  EXPECT_TRUE(lethes.pushed.empty());

  lethes.holds[b].clear();
  lethes.asked.clear();
  now += 7200s;
  EXPECT_EQ(pass(), (std::vector<CensusChange>{{photo, b, false}}));
  EXPECT_EQ(census.holders_of(photo), std::set<p2p::PeerId>{a});
}

// Bytes of `size` (a pattern of `seed`) and the id that names them.
std::pair<Bytes, std::string> an_object(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return {bytes, hex_encode(core::sha256(bytes))};
}

constexpr std::uint64_t kSignedAt = 1'800'000'000'000'000'000;

// The user freed a photo here; its other copy was with a member, from whom a Lethe node took it
// and signed for it. Nothing asked that node: a piece not here was never probed, so the Baúl said
// it was nowhere. Now a node that signed for a gone own piece is asked about it once per
// attestation, and its yes is shown whole. Each case: the photo, 300,000 bytes, signed for by `a`
// unless said otherwise, in one pass and the next.
TEST_F(ReplicationPassTest, AGonePieceANodeSignedForCountsOnceShownWhole) {
  const auto [bytes, photo] = an_object(300'000, 1);
  const struct {
    const char* what;
    bool holds;                  // a holds the photo
    bool claims;                 // a says yes without it (and gives zeros)
    std::uint64_t recorded;      // the message's size of the photo
    std::optional<std::uint64_t> says_length;
    bool signed_it;
    bool known;
    bool counted;
    bool caught;
    bool asked_next_pass;
  } cases[] = {
      {"holds it, plain", true, false, 300'000, {}, true, true, true, false, false},
      {"holds it, sealed (the record gives its plain size)", true, false, 300'000 - 16, {}, true, true, true, false, false},
      {"says no", false, false, 300'000, {}, true, true, false, false, false},
      {"says yes, gives other bytes", false, true, 300'000, {}, true, true, false, true, false},
      {"says yes, of another length", true, false, 300'000, 600'000, true, true, false, true, false},
      {"never signed for it", true, false, 300'000, {}, false, true, false, false, false},
      {"signed, not a Lethe node known now", true, false, 300'000, {}, true, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory = {};
    census.erase_holders({a, b});
    lethes = {};
    lethes.objects[photo] = bytes;
    if (c.holds) lethes.holds[a] = {photo};
    if (c.claims) lethes.claims_all = {a};
    if (c.says_length) lethes.length_of[photo] = *c.says_length;
    watchlist = {{photo, "image/jpeg", c.recorded, true}};
    on_disk.clear();
    holders = {};  // the shard's nodes: none
    known = c.known ? std::set<p2p::PeerId>{a, b} : std::set<p2p::PeerId>{b};
    attestations.clear();
    if (c.signed_it) attestations[photo] = {{a, kSignedAt}};

    const auto changes = pass();
    EXPECT_EQ(census.contains(a, photo), c.counted);
    const std::vector<CensusChange> counted = {{photo, a, true}};
    EXPECT_EQ(changes, c.counted ? counted : std::vector<CensusChange>{});
    EXPECT_EQ(memory.caught_at.contains(a), c.caught);
    EXPECT_EQ(asked(a), c.signed_it && c.known);
    EXPECT_TRUE(lethes.pushed.empty()) << "nothing here to fetch it from";
    EXPECT_TRUE(lethes.tested.empty()) << "no range of it here to compare";
    EXPECT_EQ(lethes.ranges.empty(), !c.counted && !c.claims) << "a length other than the piece's is refused unfetched";

    lethes.asked.clear();
    now += 5s;
    pass();
    EXPECT_EQ(asked(a), c.asked_next_pass) << "asked once on its attestation";
  }
}

// A node that said it does not hold a gone piece is asked again when it signs for it again.
TEST_F(ReplicationPassTest, ANodeThatSaidNoIsAskedAgainOnALaterAttestation) {
  const auto [bytes, photo] = an_object(300'000, 1);
  watchlist = {{photo, "image/jpeg", bytes.size(), true}};
  holders = {};
  lethes.objects[photo] = bytes;
  attestations[photo] = {{a, kSignedAt}};
  EXPECT_TRUE(pass().empty());
  lethes.holds[a] = {photo};
  lethes.asked.clear();
  now += 5s;
  EXPECT_TRUE(pass().empty());
  EXPECT_FALSE(asked(a));
  attestations[photo] = {{a, kSignedAt + 1}};
  now += 5s;
  EXPECT_EQ(pass(), (std::vector<CensusChange>{{photo, a, true}}));
}

// A clip of 2 MB, gone here, whose node gives each 512 KiB range in 2 s: a pass asks ranges for
// five seconds and a later one takes the showing up where it was; a silence in between leaves
// the node out a minute and the showing waits for it.
TEST_F(ReplicationPassTest, APieceTooLargeForOnePassIsShownOverPasses) {
  const auto [bytes, clip] = an_object(2'000'000, 2);
  watchlist = {{clip, "video/mp4", bytes.size(), true}};
  holders = {};
  lethes.objects[clip] = bytes;
  lethes.holds[a] = {clip};
  lethes.range_takes = 2s;
  attestations[clip] = {{a, kSignedAt}};

  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(lethes.ranges.size(), 3u) << "at 0, 2 and 4 s; none started at 6 s";
  EXPECT_EQ(memory.showing.at({a, clip}).next, 3 * kWholeRange);

  lethes.silent = {a};
  now += 5s;
  EXPECT_EQ(timed_pass(), 10s);
  EXPECT_EQ(memory.showing.at({a, clip}).next, 3 * kWholeRange) << "kept for when it answers";
  lethes.silent.clear();
  lethes.ranges.clear();
  now += 30s;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(lethes.ranges.empty()) << "left out a minute";

  now += 30s;
  EXPECT_EQ(pass(), (std::vector<CensusChange>{{clip, a, true}}));
  ASSERT_EQ(lethes.ranges.size(), 1u);
  EXPECT_EQ(lethes.ranges[0].second, 3 * kWholeRange);
  EXPECT_TRUE(memory.showing.empty());
}

// The backup tray's word on the freed photo, pass after pass: "absent" while no node is counted
// for it, "done" from the pass that saw its node show it whole, and out of the list 20 s later.
TEST_F(ReplicationPassTest, ThePhotoTheTraySaysIsNowhereIsBackedUpFromThePassThatFindsIt) {
  const auto [bytes, photo] = an_object(129'745, 3);
  watchlist = {{photo, "image/jpeg", bytes.size(), true}};
  holders = {};
  lethes.objects[photo] = bytes;
  lethes.holds[a] = {photo};
  const std::vector<core::OriginMediaFull> records = {
      {photo, "image/jpeg", static_cast<std::int64_t>(bytes.size()), "ana-sola.jpg", "g"}};
  BackupEvents events;
  auto tray = [&] {
    BackupQueueViews views;
    views.replicas = census.holder_counts({photo});
    views.recent = events.within(20s, now);
    std::vector<std::string> statuses;
    for (const auto& item : backup_queue_items(records, views)) statuses.push_back(item.status);
    return statuses;
  };
  auto census_pass = [&] {
    note_confirmed_changes(events, pass(), now);
    now += 5s;
  };
  census_pass();
  EXPECT_EQ(tray(), std::vector<std::string>{"absent"});
  attestations[photo] = {{a, kSignedAt}};
  census_pass();
  EXPECT_EQ(tray(), std::vector<std::string>{"done"});
  now += 15s;
  EXPECT_TRUE(tray().empty()) << "every sent piece held: nothing left to list";
}

TEST_F(ReplicationPassTest, APieceNotFullyOnDiskIsNotLookedAt) {
  watch(1, true);
  on_disk[piece_id(0)] = 97;
  pass();
  EXPECT_TRUE(lethes.asked.empty());
}

class CensusSeedingTest : public core::testing::StoreTest {};

TEST_F(CensusSeedingTest, SevenDaysOfConfirmationsAreAskedAboutAgainAndAReturningNodesToo) {
  constexpr std::uint64_t kNow = 1'800'000'000;
  const auto l1 = p2p::PeerId::random(), l2 = p2p::PeerId::random();
  ASSERT_TRUE(core::upsert_lethe_confirmation(store(), l1.to_base58(), "fresh", kNow - 6 * 86400));
  ASSERT_TRUE(core::upsert_lethe_confirmation(store(), l1.to_base58(), "at-bound", kNow - 604800));
  ASSERT_TRUE(core::upsert_lethe_confirmation(store(), l1.to_base58(), "old", kNow - 604801));
  ASSERT_TRUE(core::upsert_lethe_confirmation(store(), l2.to_base58(), "fresh", kNow - 60));
  ASSERT_TRUE(core::upsert_lethe_confirmation(store(), l2.to_base58(), "not-own", kNow - 60));
  ASSERT_TRUE(core::upsert_lethe_confirmation(store(), "not a peer", "fresh", kNow - 60));
  auto loaded = load_census_sources(store(), kNow);
  EXPECT_EQ(count_rows("lethe_confirmations"), 5) << "the row past 7 days is deleted at the load";
  ConfirmedCopies census;
  CensusMemory memory;
  const std::set<std::string> own = {"fresh", "at-bound", "old"};
  EXPECT_EQ(admit_confirmations(census, memory, loaded.confirmations, own, nullptr), 3u);
  EXPECT_EQ(census.size(), 0u) << "stored copies count once shown again";
  EXPECT_EQ(memory.unproven, (std::map<std::string, std::set<p2p::PeerId>>{{"fresh", {l1, l2}}, {"at-bound", {l1}}}));

  std::set<p2p::PeerId> hydrated;
  EXPECT_EQ(entering_nodes(hydrated, {l1, l2}), (std::set<p2p::PeerId>{l1, l2}));
  hydrated = {l1, l2};
  EXPECT_TRUE(entering_nodes(hydrated, {l1, l2}).empty());
  EXPECT_TRUE(entering_nodes(hydrated, {l1}).empty());
  const auto back = entering_nodes(hydrated, {l1, l2});
  EXPECT_EQ(back, std::set<p2p::PeerId>{l2}) << "a node that left and came back is hydrated again";
  memory.unproven.clear();
  census.insert(l1, "at-bound");
  EXPECT_EQ(admit_confirmations(census, memory, loaded.confirmations, own, &back), 1u);
  EXPECT_EQ(memory.unproven, (std::map<std::string, std::set<p2p::PeerId>>{{"fresh", {l2}}}))
      << "only the entering node's pairs come back";
  EXPECT_EQ(admit_confirmations(census, memory, loaded.confirmations, own, nullptr), 1u)
      << "a pair the census counts already is not asked about again";
}

TEST_F(CensusSeedingTest, ChangesAreStoredInOrderAndAttestationsAskedEvery240Seconds) {
  const auto l1 = p2p::PeerId::random();
  persist_census_changes(store(), {{"c", l1, true}, {"d", l1, true}, {"c", l1, false}}, 1000);
  EXPECT_EQ(count_rows("lethe_confirmations"), 1);
  std::set<CopyPair> pairs = {{l1, "mine"}, {l1, "theirs"}};
  std::vector<WatchedPiece> list = {{"mine", "", 0, true}, {"theirs", "", 0, false}};
  std::map<CopyPair, p2p::Instant> asked;
  const auto t0 = p2p::Instant{} + 1000s;
  EXPECT_EQ(attestation_batches(pairs, list, asked, t0), (std::map<p2p::PeerId, std::vector<std::string>>{{l1, {"mine"}}}));
  EXPECT_TRUE(attestation_batches(pairs, list, asked, t0 + 239s).empty());
  EXPECT_EQ(attestation_batches(pairs, list, asked, t0 + 240s).size(), 1u);
}

TEST_F(CensusSeedingTest, OnlyAConfirmationIsTheBackupTraysEvent) {
  const auto l1 = p2p::PeerId::random();
  BackupEvents events;
  const auto t0 = p2p::Instant{} + 1000s;
  note_confirmed_changes(events, {{"held", l1, true}, {"lost", l1, false}}, t0);
  EXPECT_EQ(events.within(20s, t0 + 19s), (std::set<std::string>{"held"}));
  EXPECT_TRUE(events.within(20s, t0 + 20s).empty());
}

}  // namespace
}  // namespace corvetail::app::roles
