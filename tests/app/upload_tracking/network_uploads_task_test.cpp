// The upkeep of own uploads over a real store and folder, on the hand-driven clock: the list
// kept for the next launch, the snapshots the interface receives, the node checks, and the
// guard that holds the window while a file has no copy on a node.
#include "app/upload_tracking/network_uploads_task.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/state/uploads/leave_guard.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/oneshot.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"
#include "tests/app/task_driver.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::EmittedEvents;
using testing::TaskDriver;

// A new key pair at each call, so two calls give two different nodes.
p2p::PeerId random_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

// Wires the task's parts to a real store and folder, a clock that moves only when a test advances
// it, and lists that collect what the task emits and spawns. Tests replace single parts before
// they start the task or a check.
class UploadsTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, Bytes{1});
    parts.uploads = uploads;
    parts.store = store;
    parts.data_folder = folder.path();
    parts.timers = timers;
    parts.emit = emitted.emitter();
    // Reads the fixture's list at each call, so a test sets the known nodes by assigning to it.
    parts.storage_nodes = [this] { return nodes; };
    // Spawned checks are only kept here. None runs until a test hands it to a driver of its own.
    parts.spawn = [this](p2p::BoxFuture<void> check) { checks.push_back(std::move(check)); };
    // By default the node proves each copy it claims, so tests about other things need not set up
    // the proof.
    parts.shows_copy = [](p2p::PeerId, std::string) { return p2p::ready_future(CopyCheck::Shown); };
  }
  /// A sent photo of `size` bytes whose file holds `on_disk` bytes.
  void own_photo(const std::string& cid, std::uint64_t size, std::uint64_t on_disk) {
    core::ChatMessage message;
    message.id = "m-" + cid;
    message.group_id = "g";
    message.media_cid = cid;
    message.media_type = "image/jpeg";
    // The message declares this size whatever the file holds, which lets a test make a file
    // shorter than its message says.
    message.media_size = static_cast<std::int64_t>(size);
    ASSERT_TRUE(core::insert_message(*store, message));
    std::filesystem::create_directories(folder.path() / "media");
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the task looks at it.
    std::ofstream(folder.path() / "media" / cid) << std::string(on_disk, 'x');
  }
  std::vector<std::string> snapshots() const {
    std::vector<std::string> found;
    // Other events, such as backup-updated, share the list. Leaving them out keeps the positions
    // and counts in the tests those of snapshots alone.
    for (const auto& [name, payload] : emitted.events) {
      if (name == "network-uploads") found.push_back(payload);
    }
    return found;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  NetworkUploadsPtr uploads = std::make_shared<NetworkUploads>();
  NetworkUploadsParts parts;
  EmittedEvents emitted;
  std::vector<p2p::PeerId> nodes;
  std::vector<p2p::BoxFuture<void>> checks;
  p2p::testing::LogCapture log;
};

TEST_F(UploadsTaskTest, ARestartReloadsOnlyWholeOwnFilesAndRewritesTheList) {
  // A file ten bytes short of its 1000 still passes for whole, while one a hundred short does not.
  own_photo("whole", 1000, 990);
  own_photo("shrunk", 1000, 900);
  // The third entry has neither a message nor a file behind it, so nothing shows it to be an own
  // upload.
  const std::vector<SavedUpload> saved = {
      {"whole", "image/jpeg", 1000, 5}, {"shrunk", "image/jpeg", 1000, 6}, {"nobodys", "image/jpeg", 10, 7}};
  ASSERT_TRUE(core::set_config(*store, "net-uploads:pending", saved_uploads_json(saved)));
  EXPECT_EQ(saved_uploads_json({saved[0]}), R"([{"cid":"whole","mime":"image/jpeg","total":1000,"added_ms":5}])");

  // The clock has not moved when the log is read below, so the reload happens at the start of the
  // task and not at its first tick.
  TaskDriver task(timers, p2p::boxed(run_network_uploads(parts)));
  EXPECT_EQ(log.lines_with("recargados de la sesión anterior").size(), 1u);
  EXPECT_NE(log.lines_with("[SUBIDA] 1 archivo(s)").size(), 0u);
  task.advance(500ms);
  // The three entries saved before have become one, with its original added_ms kept.
  EXPECT_EQ(core::get_config(*store, "net-uploads:pending").value(),
            R"([{"cid":"whole","mime":"image/jpeg","total":1000,"added_ms":5}])");
  ASSERT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(snapshots()[0],
            R"({"rev":1,"rate_bps":0,"eta_secs":null,"items":[{"cid":"whole","mime_type":"image/jpeg",)"
            R"("bytes_total":1000,"bytes_confirmed":0,"state":"waiting","added_ms":5,"confirmed_ms":0}]})");
  task.advance(5s);
  EXPECT_EQ(snapshots().size(), 1u) << "nothing visible changed";

  // The file shrinks: the next review (30 s after start) drops it, the list goes, and one
  // empty snapshot follows; after that the ticks stay idle.
  std::ofstream(folder.path() / "media" / "whole") << "x";
  // With the 500 ms and 5 s before, this brings the clock to 30.5 s, just past the review at 30 s.
  task.advance(25s);
  EXPECT_TRUE(uploads->uploads_empty());
  // The read succeeds and finds no value: the key is removed, not left holding an empty list.
  EXPECT_FALSE(core::get_config(*store, "net-uploads:pending").value());
  ASSERT_EQ(snapshots().size(), 2u);
  EXPECT_EQ(snapshots()[1], R"({"rev":2,"rate_bps":0,"eta_secs":null,"items":[]})");
  task.advance(60s);
  EXPECT_EQ(snapshots().size(), 2u);
}

TEST_F(UploadsTaskTest, ANodeThatReceivedAWholeFileIsAskedAndItsConfirmationShown) {
  own_photo("a", 1000, 1000);
  const auto node = random_peer();
  nodes = {node};
  std::vector<std::vector<std::string>> asked;
  parts.has_cids = [&](std::vector<std::string> cids, p2p::PeerId) {
    asked.push_back(cids);
    // One byte for each cid asked about, in the same order; 1 means the node holds it.
    return p2p::ready_future(std::optional<Bytes>(Bytes{1}));
  };
  TaskDriver task(timers, p2p::boxed(run_network_uploads(parts)));
  uploads->track_upload("a", "image/jpeg", 1000, 9);
  // The range from 0 to 1000 covers the whole file, and that is what makes this node worth asking
  // at the next tick.
  uploads->note_chunk_served("a", node, 0, 1000, timers->now());
  task.advance(500ms);
  ASSERT_EQ(checks.size(), 1u);
  // The futures behind the check are all ready, so it finishes without the clock being advanced.
  TaskDriver check(timers, std::move(checks[0]));
  EXPECT_TRUE(check.done());
  EXPECT_EQ(asked, std::vector<std::vector<std::string>>{{"a"}});
  ASSERT_EQ(emitted.events.back().first, "backup-updated");
  EXPECT_EQ(emitted.events.back().second, R"({"changes":1})");

  // The check ended between two ticks, so the confirmed state reaches the interface only with the
  // next one.
  task.advance(500ms);
  EXPECT_NE(snapshots().back().find(R"("state":"confirmed")"), std::string::npos) << snapshots().back();
  const auto shown = snapshots().size();
  // A confirmed file stays listed for a while and then leaves within these ten seconds, which
  // gives the one extra snapshot.
  task.advance(10s);
  ASSERT_EQ(snapshots().size(), shown + 1) << "one more snapshot when it leaves";
  EXPECT_NE(snapshots().back().find(R"("items":[])"), std::string::npos);
}

// Each case: what the node answers to each question of a check over 501 files.
TEST_F(UploadsTaskTest, ANodeCheckAsksFiveHundredAtATimeUntilAQuestionGoesUnanswered) {
  const auto node = random_peer();
  std::vector<std::string> cids;
  // 501 is the smallest count that needs a second question. Padding to 64 hex digits gives each
  // file a distinct cid, from all zeros up to one ending in 1f4.
  for (int i = 0; i < 501; ++i) cids.push_back(fmt::format("{:064x}", i));
  const struct {
    const char* what;
    std::vector<std::optional<Bytes>> answers;  // one per question, in order
    bool held_before;  // the node had confirmed every file already
    std::vector<std::size_t> asked;
    std::optional<std::string> event;
    std::size_t noted;  // pieces the backup tray sees just confirmed
  } cases[] = {
      {"both questions answered", {Bytes(500, 1), Bytes{1}}, false, {500, 1}, R"({"changes":501})", 501},
      {"a short answer counts the rest as not held", {Bytes(2, 1), Bytes{0}}, false, {500, 1}, R"({"changes":2})", 2},
      {"the first goes unanswered", {std::nullopt, Bytes{1}}, false, {500}, std::nullopt, 0},
      {"nothing new is no change", {Bytes(500, 1), Bytes{1}}, true, {500, 1}, std::nullopt, 0},
  };
  // Both are new for each case; copies confirmed in the first would otherwise make the same files
  // nothing new in the second.
  for (const auto& c : cases) {
    parts.confirmed = std::make_shared<ConfirmedCopies>();
    parts.backup_events = std::make_shared<BackupEvents>();
    if (c.held_before) {
      for (const auto& cid : cids) parts.confirmed->insert(node, cid);
    }
    std::vector<std::size_t> asked;
    parts.has_cids = [&](std::vector<std::string> batch, p2p::PeerId) {
      asked.push_back(batch.size());
      // The batch is counted first, so question n takes answer n - 1. With at(), one question too
      // many throws instead of reading past the answers.
      return p2p::ready_future(c.answers.at(asked.size() - 1));
    };
    emitted.events.clear();
    auto under_check = std::make_shared<SharedPeerSet>();
    // The caller marks the node as under check and the check takes the mark away at its end, also
    // when a question went unanswered.
    under_check->insert(node);
    TaskDriver check(timers, p2p::boxed(check_node_copies(parts, node, cids, under_check)));
    EXPECT_TRUE(check.done()) << c.what;
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(under_check->size(), 0u) << c.what << ": the node may be checked again";
    // The clock stands still during the check, so the 20 s window holds whatever was noted.
    EXPECT_EQ(parts.backup_events->within(std::chrono::seconds(20), timers->now()).size(), c.noted) << c.what;
    if (c.event) {
      ASSERT_EQ(emitted.events.size(), 1u) << c.what;
      EXPECT_EQ(emitted.events[0], std::make_pair(std::string("backup-updated"), *c.event)) << c.what;
    } else {
      EXPECT_TRUE(emitted.events.empty()) << c.what;
    }
  }
}

// A node that fetched a new photo whole, dropped it and says yes was counted as its copy: the
// storage clean-up then took the photo for kept elsewhere. Each yes is now tested on a range of
// the file; each case: what the tests of the node's claims to three files come to, in order.
TEST_F(UploadsTaskTest, ANodesYesCountsOnlyOnceItShowsTheFile) {
  const auto node = random_peer();
  const std::vector<std::string> cids = {"photo", "clip", "song"};
  using C = CopyCheck;
  // Cases list three verdicts even where fewer are used: the unused ones show that the check
  // stopped early. With Shown then Refuted it makes 2 tests, and the photo shown first is not
  // counted either.
  const struct {
    const char* what;
    std::vector<C> checks;  // one per test made, in order
    std::size_t tests;      // tests made
    std::set<std::string> counted;
    bool held_out;
  } cases[] = {
      {"every copy shown", {C::Shown, C::Shown, C::Shown}, 3, {"photo", "clip", "song"}, false},
      {"a liar is caught at its first test and held out", {C::Refuted, C::Shown, C::Shown}, 1, {}, true},
      {"a copy shown does not stand for a node caught after it", {C::Shown, C::Refuted, C::Shown}, 2, {}, true},
      {"silence ends the check but catches no one", {C::Shown, C::Unanswered, C::Shown}, 2, {}, false},
      {"a file unreadable here is no verdict", {C::Untested, C::Shown, C::Shown}, 3, {"clip", "song"}, false},
  };
  for (const auto& c : cases) {
    // Without a new set of refuted nodes, one held out in an earlier case would be asked nothing
    // in the next.
    parts.confirmed = std::make_shared<ConfirmedCopies>();
    parts.refuted = std::make_shared<RefutedLethes>();
    parts.has_cids = [](std::vector<std::string> batch, p2p::PeerId) {
      // This node says yes to whatever it is asked, so only the tests of its copies can tell the
      // cases apart.
      return p2p::ready_future(std::optional<Bytes>(Bytes(batch.size(), 1)));
    };
    std::size_t tests = 0;
    parts.shows_copy = [&](p2p::PeerId, std::string) { return p2p::ready_future(c.checks.at(tests++)); };
    auto under_check = std::make_shared<SharedPeerSet>();
    TaskDriver check(timers, p2p::boxed(check_node_copies(parts, node, cids, under_check)));
    EXPECT_TRUE(check.done()) << c.what;
    EXPECT_EQ(tests, c.tests) << c.what;
    std::set<std::string> counted;
    for (const auto& [holder, cid] : parts.confirmed->copy()) counted.insert(cid);
    EXPECT_EQ(counted, c.counted) << c.what;
    // Only a refuted copy holds the node out. Silence and a file unreadable here leave it free to
    // be asked again.
    EXPECT_EQ(parts.refuted->held_out(node, timers->now()), c.held_out) << c.what;
    if (!c.held_out) continue;
    // Held out: the next check asks it nothing, until the hold ends.
    std::size_t questions = 0;
    parts.has_cids = [&](std::vector<std::string> batch, p2p::PeerId) {
      ++questions;
      return p2p::ready_future(std::optional<Bytes>(Bytes(batch.size(), 1)));
    };
    // The clock has not moved since the refutation, so the hold is still on.
    TaskDriver again(timers, p2p::boxed(check_node_copies(parts, node, cids, under_check)));
    EXPECT_EQ(questions, 0u) << c.what;
  }

  // Without a way to test (no account open), no yes counts.
  parts.confirmed = std::make_shared<ConfirmedCopies>();
  // The last case held no one out, so it is the missing test, and not a hold, that keeps the count
  // at zero.
  parts.shows_copy = nullptr;
  TaskDriver untested(timers, p2p::boxed(check_node_copies(parts, node, cids, std::make_shared<SharedPeerSet>())));
  EXPECT_EQ(parts.confirmed->size(), 0u);
}

TEST_F(UploadsTaskTest, TheRateIsKeptForTheNextLaunchAndShownFromItsStart) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // Nothing is written to disk: the chunks below are only noted with the tracker, and just the
  // declared size matters.
  own_photo("a", 40 * kMiB, 0);
  const auto node = random_peer();
  nodes = {node};
  parts.has_cids = [](std::vector<std::string>, p2p::PeerId) { return p2p::ready_future(std::optional<Bytes>()); };
  {
    // The inner block destroys this driver at its end, so the first run is over before the kept
    // rate is read and a second one starts.
    TaskDriver task(timers, p2p::boxed(run_network_uploads(parts)));
    uploads->track_upload("a", "video/mp4", 40 * kMiB, 1);
    // A first burst of ten chunks, then two more each half second: two MiB a tick arrive.
    for (std::uint64_t i = 0; i < 10; ++i) uploads->note_chunk_served("a", node, i * kMiB, kMiB, timers->now());
    for (std::uint64_t tick = 0; tick < 8; ++tick) {
      task.advance(500ms, 500ms);
      // Tick 0 notes chunks 10 and 11, tick 7 chunks 24 and 25. The ranges never overlap and stop
      // at 26 of 40 MiB, so the file stays unfinished while its rate is measured.
      for (std::uint64_t i = 10 + 2 * tick; i < 12 + 2 * tick; ++i) {
        uploads->note_chunk_served("a", node, i * kMiB, kMiB, timers->now());
      }
    }
  }
  auto saved = core::get_config(*store, "net-uploads:rate_bps");
  // The first test is for the read, the second for a value being there; both must hold before the
  // double dereference below.
  ASSERT_TRUE(saved && *saved) << "a rate was measured and kept";
  const double rate = std::stod(**saved);
  EXPECT_GT(rate, 0.0);
  std::optional<std::uint64_t> first_shown;
  for (const auto& payload : snapshots()) {
    const auto shown = nlohmann::json::parse(payload)["rate_bps"].get<std::uint64_t>();
    // Snapshots sent before a rate is known carry 0 and are passed over.
    if (shown > 0 && !first_shown) first_shown = shown;
  }
  // The stored text may have a fraction while the snapshot has whole bytes per second, hence the
  // cast.
  EXPECT_EQ(first_shown, static_cast<std::uint64_t>(rate)) << "the rate kept is the first one shown";

  // The next launch shows the kept rate before anything is measured.
  emitted.events.clear();
  nodes.clear();
  TaskDriver restarted(timers, p2p::boxed(run_network_uploads(parts)));
  restarted.advance(500ms, 500ms);
  ASSERT_FALSE(snapshots().empty());
  EXPECT_EQ(nlohmann::json::parse(snapshots()[0])["rate_bps"], static_cast<std::uint64_t>(rate));
}

TEST(LeaveGuard, TheCloseSequence) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto uploads = std::make_shared<NetworkUploads>();
  std::vector<p2p::PeerId> nodes{random_peer()};
  int requested = 0, raised = 0, closed = 0;
  // The three callbacks count, in order, prompts requested, windows raised and closes carried out.
  LeaveGuard guard(uploads, timers, [&] { return nodes; }, {[&] { ++requested; }, [&] { ++raised; }, [&] { ++closed; }});
  EXPECT_FALSE(guard.guard_window_close()) << "nothing pending closes at once";

  uploads->track_upload("a", "image/jpeg", 10, 1);
  EXPECT_TRUE(guard.guard_window_close());
  EXPECT_EQ(requested, 1);
  EXPECT_EQ(raised, 1);
  timers->advance(1s);
  EXPECT_TRUE(guard.guard_window_close()) << "1 s later, still held";
  // The 3.5 s run from the first refusal. The attempt at 1 s did not start the wait again, or only
  // 2.5 s would have passed and the window would still be held.
  timers->advance(2500ms);
  EXPECT_FALSE(guard.guard_window_close()) << "3.5 s without an answer: a broken interface cannot hold it";

  guard.answer_leave_prompt("stay");
  EXPECT_TRUE(guard.guard_window_close()) << "after \"stay\" the next close asks again";
  guard.answer_leave_prompt("shown");
  // Far longer than the wait without an answer, yet the next close is refused, because the
  // interface has said that the prompt is up.
  timers->advance(10s);
  EXPECT_TRUE(guard.guard_window_close()) << "the prompt is up: refused and re-armed";
  timers->advance(10s);
  EXPECT_FALSE(guard.guard_window_close()) << "re-armed without a new answer: 3 s later it goes";
  guard.answer_leave_prompt("shown");
  EXPECT_TRUE(guard.guard_window_close());
  // A capital letter or a trailing space is enough to miss: answers are matched exactly.
  for (const char* other : {"nonsense", "Close", "close ", ""}) guard.answer_leave_prompt(other);
  EXPECT_TRUE(guard.guard_window_close()) << "other texts change nothing";
  EXPECT_EQ(closed, 0);
  guard.answer_leave_prompt("close");
  // The answer itself runs the close callback, and the guard then lets the window go although the
  // upload is still tracked.
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(guard.guard_window_close()) << "the prompt's close goes through with the file still pending";
}

TEST(LeaveGuard, WithNoStorageNodeKnownNothingCanBeConfirmedAndTheWindowCloses) {
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  auto uploads = std::make_shared<NetworkUploads>();
  std::vector<p2p::PeerId> nodes;
  int requested = 0;
  // Only the first callback is given; the other two stay empty.
  LeaveGuard guard(uploads, timers, [&] { return nodes; }, {[&] { ++requested; }});
  uploads->track_upload("a", "image/jpeg", 10, 1);
  EXPECT_FALSE(guard.guard_window_close());
  EXPECT_EQ(requested, 0) << "no prompt for a copy nothing can confirm";
  // The guard asks for the nodes at each close, so one added after it was built changes its
  // answer.
  nodes.push_back(random_peer());
  EXPECT_TRUE(guard.guard_window_close()) << "once a node is known the file could be confirmed";
  EXPECT_EQ(requested, 1);
}

}  // namespace
}  // namespace corvetail::app
