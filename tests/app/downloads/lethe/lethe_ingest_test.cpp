// The Lethe ingest over a real store and Lethe root, with a network that serves objects from
// memory and time driven by hand: why requests are dropped, the order of the queues, the twelve
// permits, the cool-down after a failure, the workers' time limits, the quota before the first
// chunk, what a stored fragment leaves behind, and the disk work handed off the loop (run in
// place, or kept for the test to run or drop when it chooses).
#include "app/downloads/lethe/lethe_ingest.hpp"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "app/downloads/lethe/fragment_worker.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/media/object_names.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/lethe_retractions.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/oneshot.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

// Byte `i` is `seed + 7 * i`, cut to eight bits: seed 1 gives 1, 8, 15. Another seed changes the
// first byte, so objects made with different seeds get different hashes and thus different ids.
Bytes object_of(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

/// Serves objects from memory. A held object's chunks wait until the test lets them go.
struct MemoryNetwork {
  struct Served {
    Bytes bytes;
    std::string mime = "video/mp4";
    // Changes the META answer alone; `range` still serves the real bytes.
    std::optional<std::uint64_t> announced;  // a META size other than the bytes'
  };
  std::map<std::string, Served> objects;
  std::vector<p2p::PeerId> connected;
  std::set<std::string> held;
  // The senders for the chunks held back. They are not used to send: dropping one is what
  // completes its chunk.
  std::vector<std::pair<std::string, p2p::OneshotSender<Result<Bytes>>>> waiting;
  // A request for META is the first sign of a fetch for an id, so an empty list shows that no
  // fetch began.
  std::vector<std::string> meta_asked;

  FragmentSource source() {
    FragmentSource source;
    source.peers = [this] { return p2p::ready_future(connected); };
    source.meta = [this](std::string cid, p2p::PeerId) -> p2p::BoxFuture<Result<core::MediaV2Meta>> {
      meta_asked.push_back(cid);
      auto found = objects.find(cid);
      if (found == objects.end()) return p2p::ready_future<Result<core::MediaV2Meta>>(fail("not found"));
      const auto size = found->second.announced.value_or(found->second.bytes.size());
      return p2p::ready_future<Result<core::MediaV2Meta>>(core::MediaV2Meta{size, found->second.mime, false});
    };
    source.range = [this](std::string cid, p2p::PeerId, std::uint64_t offset,
                          std::uint32_t length) -> p2p::BoxFuture<Result<Bytes>> {
      const auto& bytes = objects.at(cid).bytes;
      // The chunk is cut when it is asked for and travels with the answer, so a held chunk does
      // not look at `objects` again. The end is clipped to the object's size.
      Bytes chunk(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(offset + length, bytes.size())));
      if (!held.contains(cid)) return p2p::ready_future<Result<Bytes>>(std::move(chunk));
      auto [reply, answer] = p2p::oneshot<Result<Bytes>>();
      waiting.emplace_back(cid, std::move(reply));
      // A dropped sender gives an empty result, which is turned into the chunk cut above.
      return p2p::map_future(p2p::BoxFuture<std::optional<Result<Bytes>>>(
                                 std::make_unique<p2p::OneshotReceiver<Result<Bytes>>>(std::move(answer))),
                             [chunk](std::optional<Result<Bytes>> got) { return got ? std::move(*got) : Result<Bytes>(chunk); });
    };
    return source;
  }
  // The id leaves `held` first, so the chunks that follow are answered at once. Dropping the
  // senders then completes the waiting ones, but the workers go on only when the loop is next run.
  void release(const std::string& cid) {
    held.erase(cid);
    std::erase_if(waiting, [&](auto& entry) { return entry.first == cid; });
  }
};

struct FixedSpace final : core::LetheQuotaSources {
  std::uint64_t capacity = 0;
  std::uint64_t capacity_bytes() const override { return capacity; }
  std::uint64_t free_bytes() const override { return 100ull << 30; }
};

class LetheIngestTest : public core::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    settings_->set({true, 0, {}});
    network_.connected = {peer_};
  }

  // Starts an ingest with its own counters and tables in place of any former one. Without a quota
  // no space is counted. The spawn callback looks up `io_` when it is called, so it works on
  // whichever loop stands there then. The last callback plays the disk pool: it runs a job at
  // once, or keeps it while `hold_disk_` is set.
  void start(std::shared_ptr<core::LetheQuota> quota = nullptr) {
    IngestParts parts{core::SqliteStorePtr(std::shared_ptr<void>(), &store()), data_.path(), settings_,
                      network_.source(),
                      [this](const std::string& cid, const p2p::PeerId& peer) { attested_.emplace_back(cid, peer); },
                      std::move(quota), timers_, [this](p2p::BoxFuture<void> task) { p2p::spawn(*io_, std::move(task)); },
                      [this](std::function<void()> job) {
                        if (!hold_disk_) return job();
                        disk_jobs_.push_back(std::move(job));
                      }};
    ingest_.emplace(start_lethe_ingest(std::move(parts)));
    run();
  }
  // Runs whatever is ready without waiting for time to pass. The restart is needed because a loop
  // that ran out of work stays stopped.
  void run() {
    io_->restart();
    io_->poll();
  }
  /// The oldest disk job kept, run as the pool would, then the loop.
  void run_disk_job() {
    ASSERT_FALSE(disk_jobs_.empty());
    auto job = std::move(disk_jobs_.front());
    disk_jobs_.pop_front();
    job();
    run();
  }
  /// The node stops: the ingest's queues close and its loop goes with every task on it.
  void stop_node() {
    ingest_.reset();
    io_.reset();
  }
  void advance(p2p::Duration by) {
    timers_->advance(by);
    run();
  }
  // The id is the hash of the bytes, which is what makes the object pass the ingest's check. It is
  // taken before the bytes are moved away.
  std::string serve(std::size_t size, std::uint8_t seed, std::string mime = "video/mp4") {
    auto bytes = object_of(size, seed);
    const auto cid = core::sha256_hex(bytes);
    network_.objects[cid] = {std::move(bytes), std::move(mime), std::nullopt};
    return cid;
  }
  // Needs room in the notice queue. When nothing is held back, the request has been dropped,
  // stored or failed by the time this returns.
  void offer(std::string cid, std::optional<std::string> mime = std::nullopt) {
    ASSERT_TRUE(ingest_->senders.notices.try_send({peer_, std::nullopt, std::move(cid), std::move(mime)}));
    run();
  }
  // Zero counters are left out, so comparing with a short map also shows that no other cause was
  // counted.
  std::map<std::string, std::uint64_t> counters() const {
    const auto& c = *ingest_->counters;
    std::map<std::string, std::uint64_t> all{
        {"spawned", c.spawned},   {"stored", c.stored},     {"failed", c.failed},   {"nospace", c.nospace},
        {"disabled", c.disabled}, {"shard", c.shard},       {"cooldown", c.cooldown}, {"have", c.have},
        {"inflight_dup", c.inflight_dup}, {"quota", c.quota}, {"purge", c.purge}, {"retracted", c.retracted},
        {"blocked", c.blocked}};
    std::erase_if(all, [](const auto& entry) { return entry.second == 0; });
    return all;
  }
  std::filesystem::path fragment_path(const std::string& cid) {
    return core::lethe_fragment_path(core::pick_lethe_root(data_.path(), cid), cid);
  }
  std::size_t files_under_root() {
    const auto root = core::lethe_dir(data_.path());
    if (!std::filesystem::exists(root)) return 0;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) files += entry.is_regular_file();
    return files;
  }
  std::size_t landing_files() {
    const auto root = core::lethe_dir(data_.path());
    if (!std::filesystem::exists(root)) return 0;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      files += entry.path().extension() == ".part";
    }
    return files;
  }

  // Held by pointer so that a test can destroy the loop together with the tasks on it, and then
  // make another.
  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>();
  bool hold_disk_ = false;
  std::deque<std::function<void()>> disk_jobs_;
  std::shared_ptr<p2p::ManualTimerSource> timers_ = std::make_shared<p2p::ManualTimerSource>();
  corvetail::testing::TempFolder data_;
  std::shared_ptr<LetheSettingsCell> settings_ = std::make_shared<LetheSettingsCell>();
  MemoryNetwork network_;
  p2p::PeerId peer_ = p2p::PeerId::random();
  std::vector<std::pair<std::string, p2p::PeerId>> attested_;
  std::optional<LetheIngest> ingest_;
};

TEST_F(LetheIngestTest, EachDropIsCountedByItsCauseBeforeAnyFetch) {
  // The ids share the start `ab`, which the shard cases need, and differ in the last character, so
  // the rows one case leaves in the store do not affect the next.
  const auto cid_of = [](char last) { return "ab" + std::string(61, '1') + last; };
  const auto quota_of = [](std::uint64_t capacity, bool stopped) {
    auto space = std::make_shared<FixedSpace>();
    space->capacity = capacity;
    auto quota = core::LetheQuota::make(space, 0);
    quota->set_stopped(stopped);
    return quota;
  };
  struct Case {
    const char* name;
    std::string cid;
    std::function<void(LetheIngestTest&)> prepare;
    std::shared_ptr<core::LetheQuota> quota;
    std::map<std::string, std::uint64_t> counted;
  };
  // The quota of 1 MiB is below what is set aside for an object of unknown size. The stopped quota
  // has a capacity of 0, which sets no limit, so its refusal comes from being stopped and is
  // counted under another cause. The retraction is by the same peer that makes the offer.
  const std::vector<Case> cases{
      {"an id of 129 bytes counts nothing", std::string(129, 'a'), {}, nullptr, {}},
      {"the role switched off", cid_of('a'), [this](LetheIngestTest&) { settings_->set({false, 0, {}}); }, nullptr, {{"disabled", 1}}},
      {"width 4 without prefixes", cid_of('b'), [this](LetheIngestTest&) { settings_->set({true, 4, {}}); }, nullptr, {{"shard", 1}}},
      {"another prefix", cid_of('c'), [this](LetheIngestTest&) { settings_->set({true, 8, {"ac"}}); }, nullptr, {{"shard", 1}}},
      {"already stored", cid_of('d'),
       [&, this](LetheIngestTest&) { core::testing::ok(core::insert_lethe_fragment(store(), cid_of('d'), "video/mp4", 1, "", 0)); },
       nullptr,
       {{"have", 1}}},
      {"retracted by the offering peer", cid_of('e'),
       [&, this](LetheIngestTest&) {
         core::testing::ok(core::upsert_lethe_retraction(store(), cid_of('e'), peer_.to_bytes(), "m", "g", {}, true));
       },
       nullptr, {{"retracted", 1}}},
      {"blocked", cid_of('f'),
       [&, this](LetheIngestTest&) { core::testing::ok(core::replace_source_blocklist(store(), "list", {{cid_of('f'), "sha256", "x"}})); },
       nullptr, {{"blocked", 1}}},
      {"no room for the default reservation", cid_of('0'), {}, quota_of(1u << 20, false), {{"quota", 1}}},
      {"the folder is being moved", cid_of('2'), {}, quota_of(0, true), {{"purge", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have switched the role off or narrowed the shard, so the settings go
    // back to the whole space before `prepare` changes them.
    settings_->set({true, 0, {}});
    if (c.prepare) c.prepare(*this);
    start(c.quota);
    offer(c.cid);
    EXPECT_EQ(counters(), c.counted);
    EXPECT_TRUE(network_.meta_asked.empty());
    ingest_.reset();
    run();
  }
}

TEST_F(LetheIngestTest, AFragmentInTheShardIsFetchedCheckedStoredAndAttested) {
  p2p::testing::LogCapture log;
  struct Case {
    const char* name;
    std::optional<std::string> asked_mime;
    std::string recorded_mime;
  };
  const std::vector<Case> cases{
      {"the peer's type", std::nullopt, "video/mp4"},
      {"the request's type wins over the peer's", "image/jpeg", "image/jpeg"},
  };
  start();
  std::uint8_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cid = serve((2u << 20) + 1, seed++);  // two chunks, the second of one byte
    offer(cid, c.asked_mime);
    std::ifstream file(fragment_path(cid), std::ios::binary);
    const Bytes kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, network_.objects[cid].bytes);
    // Readable and writable for the owner and nobody else.
    EXPECT_EQ(std::filesystem::status(fragment_path(cid)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Width 0 with an empty prefix covers the whole space, so the row is found whatever its id
    // starts with.
    const auto rows = core::list_shard_fragments_since(store(), "", 0, 0, 10);
    ASSERT_TRUE(rows);
    EXPECT_TRUE(std::ranges::any_of(*rows, [&](const auto& row) { return row.cid == cid; }));
    std::ifstream mime(core::fragment_mime_path(core::pick_lethe_root(data_.path(), cid), cid));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mime), {}), c.recorded_mime);
    ASSERT_FALSE(attested_.empty());
    // The callback gets the stored id and the peer, so both cases must have ended in an
    // attestation and not just in a file.
    EXPECT_EQ(attested_.back(), std::make_pair(cid, peer_));
  }
  EXPECT_EQ(counters(), (std::map<std::string, std::uint64_t>{{"spawned", 2}, {"stored", 2}}));
  EXPECT_EQ(log.lines_with("[LETHE-INGEST] Stored ").size(), 2u);
  EXPECT_EQ(files_under_root(), 4u) << "two fragments and their types, no landing file left";
}

TEST_F(LetheIngestTest, AnIdInUpperCaseNamesTheSameBytes) {
  start();
  auto cid = serve(1000, 9);
  auto upper = cid;
  std::ranges::transform(upper, upper.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
  // The network looks ids up exactly as spelt, so the object is served under the upper case name
  // too. What is left to show is that the hash comparison ignores case.
  network_.objects[upper] = network_.objects[cid];
  offer(upper);
  EXPECT_EQ(ingest_->counters->stored, 1u);
}

TEST_F(LetheIngestTest, AHashMismatchCoolsTheIdDownFor600Seconds) {
  start();
  // A well-formed id that is not the hash of the bytes served under it, so the fetch succeeds and
  // the check after it fails.
  const std::string cid(64, 'c');
  network_.objects[cid] = {object_of(5000, 3), "video/mp4", std::nullopt};
  offer(cid);
  EXPECT_EQ(counters(), (std::map<std::string, std::uint64_t>{{"spawned", 1}, {"failed", 1}}));
  EXPECT_FALSE(std::filesystem::exists(fragment_path(cid)));
  EXPECT_EQ(files_under_root(), 0u) << "the landing file goes with the mismatch";
  // At 599 s the offer is dropped as cooling down; at exactly 600 s it is fetched again. The
  // object still does not match, so the second look is at `spawned` and not at `stored`.
  advance(599s);
  offer(cid);
  EXPECT_EQ(ingest_->counters->cooldown, 1u);
  advance(1s);
  offer(cid);
  EXPECT_EQ(ingest_->counters->spawned, 2u);
}

TEST_F(LetheIngestTest, NoticesGoFirstAndTheThirteenthWaitsForAPermit) {
  start();
  std::vector<std::string> cids;
  for (std::uint8_t i = 0; i < 14; ++i) {
    cids.push_back(serve(100, i));
    network_.held.insert(cids.back());
  }
  // Both requests are queued before the loop runs, the local one first, so the order seen below is
  // the loop's choice and not that of arrival.
  ASSERT_TRUE(ingest_->senders.local.try_send({std::nullopt, std::nullopt, cids[0], std::nullopt}));
  ASSERT_TRUE(ingest_->senders.notices.try_send({peer_, std::nullopt, cids[1], std::nullopt}));
  run();
  ASSERT_GE(network_.meta_asked.size(), 2u);
  EXPECT_EQ(network_.meta_asked[0], cids[1]) << "the notice is taken before the local request";
  // Eleven more offers make thirteen: twelve workers hold the permits and wait for their chunks,
  // and the last is counted in flight with no worker yet.
  for (std::size_t i = 2; i < 13; ++i) offer(cids[i]);
  EXPECT_EQ(ingest_->counters->spawned, 12u);
  EXPECT_EQ(ingest_->tables->in_flight(), 13u) << "the thirteenth passed admission and waits";
  offer(cids[5]);
  EXPECT_EQ(ingest_->counters->spawned, 12u) << "nothing is taken while the loop waits for a permit";
  // One finished worker gives its permit to the thirteenth request. That frees the loop to read
  // the repeated offer, which it can now drop as a duplicate.
  network_.release(cids[1]);
  run();
  EXPECT_EQ(ingest_->counters->stored, 1u);
  EXPECT_EQ(ingest_->counters->spawned, 13u);
  EXPECT_EQ(ingest_->counters->inflight_dup, 1u) << "the fifth was still being fetched";
}

TEST_F(LetheIngestTest, AnOfferToAFullNoticeQueueIsRefusedAndLeavesNothingWaiting) {
  start();
  std::vector<std::string> held;
  // Twelve of these take the permits and the thirteenth keeps the loop waiting for one, so from
  // here on nothing is read from the queue and it can be filled to the brim.
  for (int i = 0; i < 13; ++i) {
    held.push_back(serve(100, static_cast<std::uint8_t>(i)));
    network_.held.insert(held.back());
    offer(held.back());
  }
  const std::string kept(64, 'e');  // the queue fills with offers the loop drops at once, once it moves
  core::testing::ok(core::insert_lethe_fragment(store(), kept, "video/mp4", 1, "", 0));
  for (std::size_t i = 0; i < kIngestNoticeQueue; ++i) offer(kept);
  const auto late = serve(100, 200);
  EXPECT_FALSE(offer_ingest_request(ingest_->senders.notices, {peer_, std::nullopt, late, std::nullopt}));
  run();
  // Two are released because the first permit goes to the waiting thirteenth. The second stays
  // free, so that the late object can be fetched at the end of the test.
  network_.release(held[0]);
  network_.release(held[1]);
  run();
  // The repeated offers are counted one by one: equal ids in the queue are not merged, and the
  // refused one does not show up among them.
  EXPECT_EQ(ingest_->counters->have, kIngestNoticeQueue);
  EXPECT_FALSE(core::has_lethe_fragment(store(), late)) << "the refused offer does not come in later";
  EXPECT_TRUE(offer_ingest_request(ingest_->senders.notices, {peer_, std::nullopt, late, std::nullopt}))
      << "the queue has room again";
  run();
  EXPECT_TRUE(core::has_lethe_fragment(store(), late));
}

TEST_F(LetheIngestTest, AWorkerGivesUpAtItsTimeLimit) {
  struct Case {
    std::optional<std::uint64_t> size_hint;
    std::chrono::seconds limit;
  };
  // 350 s for 700 MiB is 2 MiB a second. A small or unknown size still gets 300 s, and 10 GiB,
  // which would take 5,120 s at that rate, is held to 1,800 s.
  const std::vector<Case> cases{{std::nullopt, 300s}, {0, 300s}, {700ull << 20, 350s}, {10ull << 30, 1800s}};
  for (const auto& c : cases) EXPECT_EQ(fragment_time_limit(c.size_hint), c.limit);

  start();
  const auto cid = serve(100, 4);
  network_.held.insert(cid);
  // The limit follows the size named in the request, not the 100 bytes the object really has: 349
  // s pass without a failure and the next second ends the worker. A timeout also frees the id and
  // starts its cool-down, like any other failure here.
  ASSERT_TRUE(ingest_->senders.notices.try_send({peer_, 700ull << 20, cid, std::nullopt}));
  run();
  advance(349s);
  EXPECT_EQ(ingest_->counters->failed, 0u);
  advance(1s);
  EXPECT_EQ(ingest_->counters->failed, 1u);
  EXPECT_EQ(ingest_->tables->in_flight(), 0u);
  offer(cid);
  EXPECT_EQ(ingest_->counters->cooldown, 1u);
}

TEST_F(LetheIngestTest, AnAnnouncedSizeOverTheQuotaIsRefusedBeforeItsFirstChunkAndLearned) {
  auto space = std::make_shared<FixedSpace>();
  space->capacity = 20u << 20;
  auto quota = core::LetheQuota::make(space, 0);
  start(quota);
  const auto cid = serve(100, 5);
  // The reservation for an unknown size fits into 20 MiB, so a worker starts. The announced 30 MiB
  // does not fit, and the worker stops there.
  network_.objects[cid].announced = 30u << 20;
  offer(cid);
  EXPECT_EQ(counters(), (std::map<std::string, std::uint64_t>{{"spawned", 1}, {"nospace", 1}}));
  EXPECT_EQ(ingest_->tables->learned_size(cid), std::optional<std::uint64_t>(30u << 20));
  EXPECT_EQ(quota->committed() + quota->reserved(), 0u) << "nothing stays counted";
  // The refusal was not counted as a failure and starts no cool-down. The second offer is instead
  // turned away at admission, where the learned 30 MiB stands in for the default.
  offer(cid);
  EXPECT_EQ(ingest_->counters->quota, 1u) << "the learned size is offered to the gate";

  const auto fits = serve(3000, 6);
  offer(fits);
  EXPECT_EQ(ingest_->counters->stored, 1u);
  // The space set aside at the start shrinks to the 3,000 bytes really stored.
  EXPECT_EQ(quota->committed(), 3000u);
}

TEST_F(LetheIngestTest, DiskWorkThatFailsOrIsLostIsAFailureNeverAStore) {
  p2p::testing::LogCapture log;
  struct Case {
    const char* name;
    bool place_taken;  // a folder stands where the fragment would land, so its rename fails
    bool landing_lost;  // the pool drops the landing's job unrun
  };
  const std::vector<Case> cases{
      {"the rename into place fails", true, false},
      {"the landing is lost in the pool", false, true},
  };
  std::uint8_t seed = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto space = std::make_shared<FixedSpace>();
    space->capacity = 100u << 20;
    auto quota = core::LetheQuota::make(space, 0);
    start(quota);
    const auto cid = serve((2u << 20) + 1, seed++);
    // A file can't be renamed over a folder, so the landing fails after the whole object was
    // fetched and checked.
    if (c.place_taken) std::filesystem::create_directories(fragment_path(cid) / "taken");
    hold_disk_ = c.landing_lost;
    offer(cid);
    if (c.landing_lost) {
      for (int done = 0; done < 3; ++done) run_disk_job();  // the file made, its two chunks written
      ASSERT_EQ(disk_jobs_.size(), 1u) << "the landing waits";
      // Destroying the job unrun has to reach the waiting worker as a failure; otherwise it would
      // keep its permit, its space and its place in the tables.
      disk_jobs_.clear();
      run();
    }
    EXPECT_EQ(counters(), (std::map<std::string, std::uint64_t>{{"spawned", 1}, {"failed", 1}}));
    EXPECT_FALSE(core::has_lethe_fragment(store(), cid));
    EXPECT_TRUE(attested_.empty());
    // Both ways of failing must give back the reservation and remove the landing file, as a store
    // that never happened may not leave space counted.
    EXPECT_EQ(quota->committed() + quota->reserved(), 0u) << "the space comes back";
    EXPECT_EQ(landing_files(), 0u);
    EXPECT_EQ(ingest_->tables->in_flight(), 0u);
    hold_disk_ = false;
  }
  EXPECT_EQ(log.lines_with("[LETHE-INGEST] Skipped ").size(), 2u);
  EXPECT_TRUE(log.lines_with("[LETHE-INGEST] Stored ").empty());
}

TEST_F(LetheIngestTest, ANodeStoppedWhileItsDiskWorkWaitsLeavesThatWorkAllItNeeds) {
  struct Case {
    const char* name;
    std::size_t done_before_stop;  // 1: the file is made and its one chunk waits; 2: the landing waits
    bool pool_runs_it;             // after the stop; else the pool drops it unrun, as at exit
    bool kept;                     // in place and recorded
  };
  const std::vector<Case> cases{
      {"a chunk written after the stop", 1, true, false},
      {"a chunk dropped unwritten", 1, false, false},
      {"a landing done after the stop", 2, true, true},
      {"a landing dropped undone", 2, false, false},
  };
  std::uint8_t seed = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The former case destroyed the loop, and `start` needs one to spawn on.
    io_ = std::make_unique<asio::io_context>();
    attested_.clear();
    hold_disk_ = true;
    start();
    const auto cid = serve(3000, seed++);
    offer(cid);
    for (std::size_t done = 0; done < c.done_before_stop; ++done) run_disk_job();
    ASSERT_EQ(disk_jobs_.size(), 1u);
    // The counters are shared, so this copy can still be read after the ingest is gone.
    const auto counters = ingest_->counters;
    stop_node();
    // The job is taken out while the loop and the ingest no longer exist, so it must own whatever
    // it uses. A landing run now still puts the file in place and records it, both or neither.
    auto job = std::move(disk_jobs_.front());
    disk_jobs_.clear();
    if (c.pool_runs_it) job();
    // Destroys the job before the checks: a landing file that was not put in place goes away with
    // the job that owns it.
    job = nullptr;
    EXPECT_EQ(core::has_lethe_fragment(store(), cid), c.kept);
    EXPECT_EQ(std::filesystem::exists(fragment_path(cid)), c.kept);
    EXPECT_EQ(landing_files(), 0u) << "no landing file outlives its job";
    EXPECT_EQ(counters->stored, 0u) << "a stopped node reports nothing";
    EXPECT_TRUE(attested_.empty());
  }
}

// The limit is checked before an entry is added. `full` finds 8,192 entries, which is still
// allowed, and makes 8,193; `next` finds too many, so the table is emptied and holds `next` alone.
TEST(IngestTables, LearnedSizesAreEmptiedOnceTheyHold8193) {
  IngestTables tables;
  for (int i = 0; i < 8192; ++i) tables.learn("id" + std::to_string(i), 1);
  tables.learn("full", 2);
  EXPECT_EQ(tables.learned_size("id0"), std::optional<std::uint64_t>(1)) << "8,193 entries now";
  tables.learn("next", 3);
  EXPECT_FALSE(tables.learned_size("id0"));
  EXPECT_FALSE(tables.learned_size("full"));
  EXPECT_EQ(tables.learned_size("next"), std::optional<std::uint64_t>(3));
}

}  // namespace
}  // namespace corvetail::app::downloads
