// The answers a node gives other nodes' lethe-query requests, over a real store and a real
// media folder: what it holds, shard pages and their bounds, signed attestations of what it
// holds, and which offers it takes for backup (none while the ingest has no room).
#include "app/downloads/lethe/lethe_answers.hpp"

#include <fstream>

#include "app/downloads/lethe/lethe_ingest.hpp"
#include "core/media/lethe_shards.hpp"
#include "core/store/lethe_fragments.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

namespace lq = core::lethe_request;

// Builds a 64-character id: the given first character, zeros, then `n` in decimal at the very end,
// so `cid_of('a', 12)` is an `a`, 61 zeros and `12`. Different numbers give different ids, and the
// zero padding makes ids with the same first character sort in the order of `n`.
std::string cid_of(char first, int n) {
  std::string cid(64, '0');
  cid[0] = first;
  const std::string tail = std::to_string(n);
  cid.replace(64 - tail.size(), tail.size(), tail);
  return cid;
}

// The wall clock of the nodes in these tests, in nanoseconds. The attestation test signs and
// verifies at this same instant, so the age of the record is zero there.
constexpr std::uint64_t kNow = 1'700'000'000'000'000'000ull;

class LetheAnswersTest : public core::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    settings_->set({true, 0, {}});
  }
  LetheAnswers answers() {
    return LetheAnswers({shared_store(), data_.path(), identity_, settings_,
                         [this](IngestRequest request) {
                           offers_.push_back(std::move(request));
                           return true;
                         },
                         [] { return kNow; }});
  }
  // The aliasing constructor with an empty owner gives a pointer that never deletes: the fixture
  // keeps the store, and a normal shared pointer here would free it a second time. Whatever holds
  // this pointer has to be gone before the fixture is.
  core::SqliteStorePtr shared_store() {
    return core::SqliteStorePtr(std::shared_ptr<void>(), &store());
  }
  // The insert takes no time argument, so `stored_at` is overwritten afterwards; the shard pages
  // are ordered and continued by it and need exact values. The id goes into the SQL text
  // unescaped, which suits the plain ids made here.
  void keep_fragment(const std::string& cid, std::int64_t stored_at, std::string_view prefix = "", int bits = 0) {
    core::testing::ok(core::insert_lethe_fragment(store(), cid, "video/mp4", 10, prefix, static_cast<std::uint8_t>(bits)));
    exec("UPDATE lethe_fragments SET stored_at = " + std::to_string(stored_at) + " WHERE cid = '" + cid + "'");
  }
  // Writes the object's file and no fragment row, so an id put here can be found through the media
  // folder alone.
  void put_media_file(const std::string& cid) {
    std::filesystem::create_directories(data_.path() / "media");
    std::ofstream(data_.path() / "media" / cid) << "bytes";
  }

  corvetail::testing::TempFolder data_;
  std::shared_ptr<const p2p::Keypair> identity_ = std::make_shared<const p2p::Keypair>(p2p::Keypair::generate_ed25519());
  std::shared_ptr<LetheSettingsCell> settings_ = std::make_shared<LetheSettingsCell>();
  std::vector<IngestRequest> offers_;
  p2p::PeerId asker_ = p2p::PeerId::random();
};

TEST_F(LetheAnswersTest, HeldMeansAFragmentRowOrTheObjectsFile) {
  const auto fragment = cid_of('a', 1);
  const auto file = cid_of('b', 2);
  const auto neither = cid_of('c', 3);
  keep_fragment(fragment, 100);
  put_media_file(file);
  auto node = answers();
  EXPECT_TRUE(node.answer(asker_, lq::HasCid{fragment}).has);
  EXPECT_TRUE(node.answer(asker_, lq::HasCid{file}).has);
  EXPECT_FALSE(node.answer(asker_, lq::HasCid{neither}).has);
  // The batch answer goes by position: one flag for each asked id in the asked order, with the
  // repeated id answered twice instead of being merged.
  EXPECT_EQ(node.answer(asker_, lq::HasCids{{neither, fragment, file, neither}}).have,
            (std::vector<bool>{false, true, true, false}));

  // Captured from here on, so the batch above does not add to the count. An empty batch still gets
  // an answer and its log line.
  p2p::testing::LogCapture log;
  EXPECT_TRUE(node.answer(asker_, lq::HasCids{}).have.empty());
  EXPECT_EQ(log.lines_with("batch HasCids 0 -> 0/0 have").size(), 1u);
}

TEST_F(LetheAnswersTest, ShardPagesAreBoundedOldestFirstAndTellWhetherMoreFollow) {
  // The rows of shard `ab` have times 1000 to 2004, one each. The `cd` row at 5000 is newer than
  // all of them, so a page that ignored the prefix would show it in its count or its `next_since`.
  for (int i = 0; i < 1005; ++i) keep_fragment(cid_of('a', i), 1000 + i, "ab", 8);
  keep_fragment(cid_of('c', 1), 5000, "cd", 8);
  auto node = answers();
  struct Case {
    lq::ListByShard asked;
    std::size_t listed;
    // With rows listed this is the time of the last one: three rows from 1000 are 1000, 1001 and
    // 1002, which gives 1002. As `since` is inclusive, a caller that continues from here sees that
    // last row again.
    std::uint64_t next_since;
    // Tells whether the page was filled up to the limit after lowering. From 2000 with a limit of
    // 10 there are five rows, fewer than 10, so it is false.
    bool more;
  } cases[] = {
      {{"ab", 8, 0, 5000}, 1000, 1999, true},   // lowered to 1,000 and full
      {{"ab", 8, 1000, 3}, 3, 1002, true},      // since is inclusive
      {{"ab", 8, 2000, 10}, 5, 2004, false},    // the last five
      {{"ab", 8, 9000, 10}, 0, 9000, false},    // nothing since: the asked time comes back
      {{"ab", 8, 0, 0}, 0, 0, true},            // 0 listed equals a limit of 0
      {{"ab", 4, 0, 10}, 0, 0, false},          // another width is another shard
  };
  for (const auto& c : cases) {
    const auto page = node.answer(asker_, c.asked);
    EXPECT_EQ(page.cids.size(), c.listed) << c.asked.since << "/" << c.asked.limit;
    EXPECT_EQ(page.next_since, c.next_since) << c.asked.since << "/" << c.asked.limit;
    EXPECT_EQ(page.more, c.more) << c.asked.since << "/" << c.asked.limit;
  }
  const auto first = node.answer(asker_, lq::ListByShard{"ab", 8, 1000, 2});
  EXPECT_EQ(first.cids, (std::vector<std::string>{cid_of('a', 0), cid_of('a', 1)}));
}

TEST_F(LetheAnswersTest, AttestationsAreSignedForWhatIsHeldOnly) {
  const auto held = cid_of('a', 1);
  keep_fragment(held, 100);
  auto node = answers();
  // The id that is not held comes first, so the single attestation shows that it is left out of
  // the answer and does not end it.
  const auto answer = node.answer(asker_, lq::AttestationQuery{{cid_of('f', 9), held}});
  ASSERT_EQ(answer.attestations.size(), 1u);
  const auto& record = answer.attestations[0];
  EXPECT_EQ(std::string(record.content_id.begin(), record.content_id.end()), held);
  EXPECT_EQ(record.timestamp_ns, kNow);
  // Verification gives back the peer that signed. Comparing it with the id derived from the node's
  // public key ties the record to this node, beyond the signature merely being valid.
  auto attester = core::verify_attestation(record, kNow, core::kAttestationMaxAgeNs);
  ASSERT_TRUE(attester);
  EXPECT_EQ(*attester, p2p::PeerId::from_public_key(identity_->public_key()));
}

TEST_F(LetheAnswersTest, OffersAreTakenWithinTheRoleAndTheShardOnly) {
  const auto stored = cid_of('a', 7);
  keep_fragment(stored, 100);
  struct Case {
    const char* what;
    // The role switch, the prefix width in bits and the prefixes. Width 0 takes the whole id space
    // with no prefix listed, while width 4 with no prefix takes nothing.
    LetheSettings settings;
    std::string cid;
    bool accepted;
  } cases[] = {
      {"role off", {false, 0, {}}, cid_of('a', 1), false},
      {"whole space", {true, 0, {}}, cid_of('e', 1), true},
      {"upper case in the shard", {true, 8, {"ab"}}, "AB" + cid_of('0', 2).substr(2), true},
      {"lower case in the shard", {true, 8, {"ab"}}, "ab" + cid_of('0', 3).substr(2), true},
      {"outside the shard", {true, 8, {"ab"}}, "ac" + cid_of('0', 4).substr(2), false},
      {"no prefix at all", {true, 4, {}}, cid_of('a', 5), false},
      {"already kept", {true, 0, {}}, stored, false},
  };
  for (const auto& c : cases) {
    // The settings and the noted offers are set anew for each case, since both outlive the node
    // built below. The count of offers then shows that a refused id did not reach the ingest
    // either.
    settings_->set(c.settings);
    offers_.clear();
    auto node = answers();
    const auto ack = node.answer(asker_, lq::Notify{c.cid, 42, "video/mp4"});
    EXPECT_EQ(ack.accepted, c.accepted) << c.what;
    EXPECT_EQ(offers_.size(), c.accepted ? 1u : 0u) << c.what;
  }
  settings_->set({true, 0, {}});
  offers_.clear();
  (void)answers().answer(asker_, lq::Notify{cid_of('d', 1), 42, ""});
  ASSERT_EQ(offers_.size(), 1u);
  // The 42 in the offer is not carried over: the request's second field stays empty.
  EXPECT_EQ(offers_[0], (IngestRequest{asker_, std::nullopt, cid_of('d', 1), std::nullopt}))
      << "the offering node is the hint; an empty type is none";

  // The role is on and the whole space is taken, so the empty ingest callback is the one thing
  // left that can refuse this offer.
  LetheAnswers without_ingest({shared_store(), data_.path(), identity_, settings_, {}, [] { return kNow; }});
  EXPECT_FALSE(without_ingest.answer(asker_, lq::Notify{cid_of('d', 2), 42, ""}).accepted)
      << "with no ingest running nothing is taken";
}

// A node that cannot keep up says no, and the offering node holds back and offers again later;
// an offer waiting for room would hold a task each, as many as anyone cares to send.
TEST_F(LetheAnswersTest, AnOfferToAFullIngestQueueIsRefused) {
  auto [queue, taken] = p2p::channel<IngestRequest>(1);
  // The real queue function replaces the noting callback, so its result decides the
  // acknowledgement. The lambda is `mutable` because sending works on its own copy of the sender.
  LetheAnswers node({shared_store(), data_.path(), identity_, settings_,
                     [queue](IngestRequest request) mutable { return offer_ingest_request(queue, std::move(request)); },
                     [] { return kNow; }});
  p2p::testing::LogCapture log;
  EXPECT_TRUE(node.answer(asker_, lq::Notify{cid_of('f', 1), 42, ""}).accepted);
  EXPECT_FALSE(node.answer(asker_, lq::Notify{cid_of('f', 2), 42, ""}).accepted) << "the queue is full";
  EXPECT_EQ(log.lines_with("[LETHE-NOTIFY] accepted").size(), 1u);
  // Taking the first request out frees the single slot. The empty second read shows that the
  // refused offer was not parked behind it, and the same id is then accepted when it is offered
  // again.
  auto first = taken.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cid, cid_of('f', 1));
  EXPECT_FALSE(taken.try_recv()) << "the refused offer is nowhere";
  EXPECT_TRUE(node.answer(asker_, lq::Notify{cid_of('f', 2), 42, ""}).accepted) << "room again, taken again";
}

// Anyone may offer: a flood of accepted offers writes the log budget's lines and no more, and the
// next window says how many were left out.
TEST_F(LetheAnswersTest, AFloodOfAcceptedOffersLogsWithinTheBudget) {
  p2p::Instant now{};
  LetheAnswerParts parts{shared_store(), data_.path(), identity_, settings_, [](IngestRequest) { return true; },
                         [] { return kNow; }};
  // The log budget runs on this clock, apart from the wall clock above, so the test can move a
  // whole window at once. `now` is captured by reference and is declared before the node, so it
  // lives longer.
  parts.monotonic_now = [&now] { return now; };
  LetheAnswers node(std::move(parts));
  p2p::testing::LogCapture log;
  const int flood = 3 * p2p::kLogBudgetLines;
  // The budget limits lines and not offers: all three budgets' worth are accepted, and two thirds
  // of them go unlogged.
  for (int i = 0; i < flood; ++i) ASSERT_TRUE(node.answer(asker_, lq::Notify{cid_of('e', i), 42, ""}).accepted);
  EXPECT_EQ(log.lines_with("[LETHE-NOTIFY] accepted").size(), std::size_t(p2p::kLogBudgetLines));

  // The next accepted offer after the window writes its own line and the summary of the two
  // budgets left out. The summary has a number before the word `accepted`, so the count of
  // accepted lines grows by one and not by two.
  now += p2p::kLogBudgetWindow;
  EXPECT_TRUE(node.answer(asker_, lq::Notify{cid_of('e', flood), 42, ""}).accepted);
  EXPECT_EQ(log.lines_with("[LETHE-NOTIFY] accepted").size(), std::size_t(p2p::kLogBudgetLines + 1));
  EXPECT_EQ(log.lines_with("[LETHE-NOTIFY] " + std::to_string(flood - p2p::kLogBudgetLines) +
                           " accepted offer log lines left out")
                .size(),
            1u);
}

}  // namespace
}  // namespace corvetail::app::downloads
