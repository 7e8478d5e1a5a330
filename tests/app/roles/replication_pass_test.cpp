// One census pass against Lethe nodes that answer from a table, on a hand-driven clock: the
// window of 1,500 pieces, own pieces without a copy first, the caps, the start delay, the hold
// after a refused push, a lost copy withdrawn, and the seeding and hydration of the census.
#include "app/roles/replication_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/roles/replication_census.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/core/store/store_fixture.hpp"

namespace corvetail::app::roles {
namespace {

using namespace std::chrono_literals;

std::string piece_id(int n, char fill = 'z') {
  auto text = std::to_string(n);
  return std::string(64 - text.size(), fill) + text;
}

// Lethe nodes that answer at once from what they hold; pushes are answered with `push_answer`.
// A node in `claims_all` says yes to every id, but shows only the copies it holds.
struct TableLethes {
  std::map<p2p::PeerId, std::set<std::string>> holds;
  std::set<p2p::PeerId> claims_all;
  PushResult push_answer = PushResult::Accepted;
  std::vector<std::pair<p2p::PeerId, std::vector<std::string>>> asked;
  std::vector<PushJob> pushed;
  std::vector<std::pair<p2p::PeerId, std::string>> tested;
  std::size_t short_by = 0;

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
            [this](p2p::PeerId peer, std::string cid, std::uint64_t) {
              tested.emplace_back(peer, cid);
              return p2p::ready_future(holds[peer].contains(cid));
            }};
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
    PassInputs inputs{watchlist, on_disk, [this](std::string_view) { return holders; }, paused, now};
    auto exchanges = lethes.exchanges();
    auto running = run_replication_pass(memory, census, std::move(inputs), exchanges);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = running.poll(cx);
    EXPECT_TRUE(polled.is_ready()) << "every exchange here answers at once";
    return polled.is_ready() ? polled.take() : std::vector<CensusChange>{};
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
  std::vector<WatchedPiece> watchlist;
  std::map<std::string, std::uint64_t> on_disk;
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
  census.insert(b, cid);
  census.insert(p2p::PeerId::random(), cid);
  holders = {a, b};
  lethes.asked.clear();
  now += 7199s;
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(lethes.asked.empty());

  now += 1s;
  lethes.holds[a].clear();
  lethes.holds[b] = {cid};
  changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{cid, a, false}}));
  EXPECT_FALSE(census.contains(a, cid));
  ASSERT_EQ(lethes.asked.size(), 2u) << "both listed holders re-asked";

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
  census.insert(liar, video);  // seeded from a stored confirmation
  memory.last_scheduled[video] = now;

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

TEST_F(ReplicationPassTest, AShortProbeAnswerLeavesTheRestForAPush) {
  watch(2, true);
  lethes.holds[a] = {piece_id(0), piece_id(1)};
  lethes.short_by = 1;
  auto changes = pass();
  EXPECT_EQ(changes, (std::vector<CensusChange>{{piece_id(0), a, true}}));
  ASSERT_EQ(lethes.pushed.size(), 1u);
  EXPECT_EQ(lethes.pushed[0].cid, piece_id(1));
}

TEST_F(ReplicationPassTest, APieceNotFullyOnDiskIsNotLookedAt) {
  watch(1, true);
  on_disk[piece_id(0)] = 97;
  pass();
  EXPECT_TRUE(lethes.asked.empty());
}

class CensusSeedingTest : public core::testing::StoreTest {};

TEST_F(CensusSeedingTest, SevenDaysOfConfirmationsSeedTheCensusAndAReturningNodeIsHydratedAgain) {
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
  const auto at = p2p::Instant{} + 5s;
  EXPECT_EQ(admit_confirmations(census, memory, loaded.confirmations, own, nullptr, at), 3u);
  EXPECT_EQ(census.copy(), (std::set<CopyPair>{{l1, "fresh"}, {l1, "at-bound"}, {l2, "fresh"}}));
  EXPECT_EQ(memory.last_scheduled.at("fresh"), at);

  std::set<p2p::PeerId> hydrated;
  EXPECT_EQ(entering_nodes(hydrated, {l1, l2}), (std::set<p2p::PeerId>{l1, l2}));
  hydrated = {l1, l2};
  EXPECT_TRUE(entering_nodes(hydrated, {l1, l2}).empty());
  EXPECT_TRUE(entering_nodes(hydrated, {l1}).empty());
  census.erase(l2, "fresh");
  const auto back = entering_nodes(hydrated, {l1, l2});
  EXPECT_EQ(back, std::set<p2p::PeerId>{l2}) << "a node that left and came back is hydrated again";
  census.erase(l1, "fresh");
  EXPECT_EQ(admit_confirmations(census, memory, loaded.confirmations, own, &back, at), 1u);
  EXPECT_TRUE(census.contains(l2, "fresh"));
  EXPECT_FALSE(census.contains(l1, "fresh")) << "only the entering node's pairs come back";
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
