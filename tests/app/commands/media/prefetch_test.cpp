// Prefetching ahead of the user: the deferred-prefetch worker on the hand-driven clock (two per
// pass, expiry, a video's start, what a clean-up removed), what a video start's prefetch answers,
// and whether a video's start is already in its partial file.
#include "app/commands/media/on_demand/prefetch.hpp"

#include <gtest/gtest.h>

#include "app/commands/media/on_demand/deferred_prefetch.hpp"
#include "app/commands/media/on_demand_commands.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "core/media/object_names.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/commands/media/media_fetch_fixture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::media_id;
namespace fs = std::filesystem;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Deferred work goes through one worker task, spawned[0], which the tests step on the hand-driven
// clock. What it does shows in two places: a plain prefetch as an "all" entry in network, a
// video's start as a "background" hand-off in handed(). A video's start can also be known from a
// partial record, which write_meta puts on disk beforehand.
class PrefetchTest : public testing::MediaFetchTest {
 protected:
  // Counts the broadcasts for whatever cid, since the pass tests care about how many went out and
  // not which.
  std::size_t broadcasts() {
    return static_cast<std::size_t>(std::count_if(network.begin(), network.end(), [](const auto& s) { return s.starts_with("all "); }));
  }
  void write_meta(const std::string& cid, const downloads::PartialMeta& meta) {
    auto path = core::part_file_path(folder.path(), cid);
    // The stream does not create folders, so without this the record would silently not be
    // written.
    fs::create_directories(path.parent_path());
    // Appended to the file name itself, not as a path component: the record lies beside the part
    // file, under the same name with this ending.
    path += "meta";
    std::ofstream(path) << downloads::write_partial_meta(meta);
  }
};

TEST_F(PrefetchTest, TheWorkerTakesTwoPerPassWhileTheUserIsIdle) {
  for (char tag = 'a'; tag < 'a' + 10; ++tag) defer_prefetch(context, kDeferredPrefetch, media_id(tag), std::nullopt);
  ASSERT_EQ(spawned.size(), 1u) << "one worker for all of them";
  // Passes come every 3 s. At 2 s nothing has gone out, at 3 s two, at 6 s four, and the last 9 s
  // hold three more passes, which brings the ten entries to an end.
  run_task(0, 2s);
  EXPECT_EQ(broadcasts(), 0u) << "nothing before the first pass";
  run_task(0, 1s);
  EXPECT_EQ(broadcasts(), 2u);
  run_task(0, 3s);
  EXPECT_EQ(broadcasts(), 4u);
  run_task(0, 9s);
  EXPECT_EQ(broadcasts(), 10u);
}

TEST_F(PrefetchTest, TheWorkerWaitsForTheUserAndDropsWhatWaitedFifteenMinutes) {
  const std::string old = media_id('a');
  records().player.note(media_id('z'), timers->now());
  defer_prefetch(context, kDeferredPrefetch, old, std::nullopt);
  // Each 10 s step notes the player anew, so it never falls idle. Stopping at 890 s keeps the old
  // entry just inside its 900 s, so it is the busy player and not the expiry that holds it back.
  run_task(0, 890s, 10s, [&](p2p::Duration) { records().player.note(media_id('z'), timers->now()); });
  EXPECT_EQ(broadcasts(), 0u) << "the player is busy";
  const std::string fresh = media_id('b');
  defer_prefetch(context, kDeferredPrefetch, fresh, std::nullopt);
  // Takes the clock to 930 s with no more notes. The player falls idle, the old entry is past its
  // 900 s, and the new one is only 40 s old.
  run_task(0, 40s);
  EXPECT_EQ(network, std::vector<std::string>{"all " + fresh}) << "the old entry expired unrequested";
}

// A prefetch put off while the user was busy does not bring back what a storage clean-up removed
// in the meantime: only the user opening it does.
TEST_F(PrefetchTest, WhatACleanUpRemovedIsNotPrefetched) {
  const std::string cleaned = media_id('c');
  const std::string other = media_id('d');
  defer_prefetch(context, kDeferredPrefetch, cleaned, std::nullopt);
  defer_prefetch(context, kDeferredPrefetch, other, std::nullopt);
  // The mark is set after both entries were deferred, so the worker has to check it when it takes
  // an entry; a check made only on deferring would miss it.
  state.downloads->lanes.kept_from_background->keep({cleaned}, core::KeptCause::CleanedUp, timers->now(), 0);
  EXPECT_TRUE(left_for_user(context, cleaned));
  // Covers the first pass at 3 s. Both entries fit into that one pass, so the missing request is
  // due to the mark and not to the limit of two.
  run_task(0, 4s);
  EXPECT_EQ(network, std::vector<std::string>{"all " + other});
}

TEST_F(PrefetchTest, AVideosStartIsAskedOfTheBackgroundLaneUnlessItIsOnDisk) {
  const std::string ready = media_id('7');
  const std::string missing = media_id('8');
  // The bitmap is hex with the first chunk in the highest bit: "80" is 1000 0000, so chunk 0 is
  // held. The range 0 to 1000 lies within that chunk of 2'097'152 bytes, so the start is already
  // here.
  write_meta(ready, {4'194'304, "video/mp4", 2'097'152, "80", 2'097'152, Ranges{{0, 1000}}, false});
  defer_prefetch(context, kDeferredHeadStart, ready, std::nullopt);
  defer_prefetch(context, kDeferredHeadStart, missing, std::nullopt);
  run_task(0, 4s);
  EXPECT_EQ(handed(), std::vector<std::string>{"background " + missing});
  EXPECT_EQ(broadcasts(), 0u);
}

// What `prefetch_video_start` answers is what happens next: "requested" only when the start is
// handed to the background lane, which takes it.
TEST_F(PrefetchTest, AVideosStartIsAnsweredAsTheLaneWillTreatIt) {
  struct Case {
    const char* name;
    std::function<void(const std::string& cid)> arrange;
    // The answer as JSON text, quotes included.
    const char* answer;
    bool handed;
  };
  // The order matters: the fifth row, the one with a partial record, gets 'e', and the event check
  // after the loop names that cid.
  const Case cases[] = {
      {"missing here", [](const std::string&) {}, "\"requested\"", true},
      {"on disk", [&](const std::string& cid) { put_on_disk(cid); }, "\"skipped\"", false},
      {"parked as not found", [&](const std::string& cid) { state.downloads->park->park_not_found(cid); }, "\"skipped\"", false},
      {"removed by a clean-up",
       [&](const std::string& cid) { state.downloads->lanes.kept_from_background->keep({cid}, core::KeptCause::Stopped, timers->now(), 0); },
       "\"skipped\"", false},
      {"its start in the partial file",
       [&](const std::string& cid) {
         write_meta(cid, {4'194'304, "video/mp4", 2'097'152, "80", 2'097'152, Ranges{{0, 1000}}, false});
       },
       "\"announced\"", false},
  };
  char tag = 'a';
  for (const auto& c : cases) {
    const std::string cid = media_id(tag++);
    c.arrange(cid);
    const auto answer = testing::drive(prefetch_video_start(
        CommandEnv{state, events}, CommandArgs("test", std::make_shared<const nlohmann::json>(
                                                            nlohmann::json{{"cid", cid}, {"author", nullptr}}))));
    // A failed command becomes a text that matches no row, so it shows up under the row's name and
    // the loop goes on.
    EXPECT_EQ(answer.value_or("a failure"), c.answer) << c.name;
    const auto lane = handed();
    EXPECT_EQ(std::count(lane.begin(), lane.end(), "background " + cid), c.handed ? 1 : 0) << c.name;
  }
  // Only the start found in the partial file is announced. The object that is wholly on disk is
  // skipped without this event.
  EXPECT_EQ(events->payloads("media-start-ready"), std::vector<std::string>{"\"" + media_id('e') + "\""});
}

TEST_F(PrefetchTest, TheStartIsReadyOnlyWhenEveryChunkOfItsRangesIsHeld) {
  struct Case {
    const char* name;
    std::optional<downloads::PartialMeta> meta;
    bool ready;
  };
  // The default total is three chunks: 3 * 2'097'152 = 6'291'456.
  const auto meta = [](std::string bitmap, Ranges ranges, std::uint64_t total = 6'291'456) {
    return downloads::PartialMeta{total, "video/mp4", 0, std::move(bitmap), 2'097'152, std::move(ranges), false};
  };
  // "a0" is 1010 0000: chunks 0 and 2 are held, and the range from 4'194'304 begins exactly at
  // chunk 2, so both ranges are covered; "80" lacks chunk 2. "e0" holds all three chunks, yet a
  // range up to 7'000'000 passes the total and is refused. An empty range such as 5 to 5 needs no
  // chunk, but a record without any range is never ready.
  const Case cases[] = {
      {"no record", std::nullopt, false},
      {"both ranges held", meta("a0", {{0, 100}, {4'194'304, 4'194'400}}), true},
      {"a chunk of a range missing", meta("80", {{0, 100}, {4'194'304, 4'194'400}}), false},
      {"a range past the end", meta("e0", {{0, 7'000'000}}), false},
      {"an empty range is skipped", meta("80", {{0, 100}, {5, 5}}), true},
      {"no ranges", meta("e0", {}), false},
  };
  char tag = 'a';
  for (const auto& c : cases) {
    const std::string cid = media_id(tag++);
    // The row without a record writes nothing, so it covers a missing file and not an empty one.
    if (c.meta) write_meta(cid, *c.meta);
    EXPECT_EQ(partial_start_ready(folder.path(), cid), c.ready) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::app
