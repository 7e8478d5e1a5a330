// The task of an on-demand fetch, driven on the hand-driven clock against a stand-in network
// task: direct requests, the express hand-off, the large-object road and the V1 wait over its
// checkpoints, and the in-flight mark that goes on every road.
#include <gtest/gtest.h>

#include "app/commands/media/on_demand/media_senders.hpp"
#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "core/store/messages_insert.hpp"
#include "tests/app/commands/media/media_fetch_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::media_id;

// Each test goes through the real entry step, which leaves a task in spawned, and then steps that
// task on the hand-driven clock with run_task. What the task asked for is read back from two
// records: network for broadcasts and probes, handed() for direct requests and lane hand-offs. The
// clock starts at zero, so its reading at the end is how long the task waited. Filling desktops
// before the fetch puts a small object on the road that waits over the checkpoints.
class OnDemandTaskTest : public testing::MediaFetchTest {
 protected:
  // The stored message is where the task learns the object's size and a peer to ask when no author
  // is given.
  void store_message(const std::string& cid, std::int64_t size, const p2p::PeerId& sender) {
    core::ChatMessage message;
    // Two cids that share their first four characters would give the same message id, so objects
    // stored in one test have to differ there.
    message.id = "m-" + cid.substr(0, 4);
    message.group_id = "g1";
    message.sender_peer_id = sender.to_bytes();
    message.timestamp = 1'700'000'000;
    message.media_cid = cid;
    message.media_type = "video/mp4";
    message.media_size = size;
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  /// The entry step and its task, spawned; the index of that task.
  std::size_t fetch(const std::string& cid, std::optional<std::string> author = std::nullopt) {
    fetch_media_on_demand(context, cid, author, FetchOrigin::User);
    // Holds for the first fetch of a test only. A test that fetches twice has two tasks in spawned
    // and must call fetch_media_on_demand itself.
    EXPECT_EQ(spawned.size(), 1u);
    return spawned.size() - 1;
  }
  std::size_t count(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
  }
};

TEST_F(OnDemandTaskTest, ALargeObjectGoesStraightToTheExpressLane) {
  const std::string cid = media_id('a');
  const auto sender = p2p::PeerId::random();
  // One byte over 10 MiB (10 * 1024 * 1024 = 10'485'760), which makes the object a large one.
  store_message(cid, 10'485'761, sender);
  // One second is enough because this road has no checkpoints to wait for: the task hands over and
  // ends.
  ASSERT_TRUE(run_task(fetch(cid), std::chrono::seconds(1)));
  EXPECT_EQ(handed(), (std::vector<std::string>{"peer " + cid, "express " + cid})) << "the stored sender, then the lane";
  EXPECT_TRUE(records().foreground_media.contains(cid));
  EXPECT_EQ(count(network, "all " + cid), 0u) << "no whole-object broadcast";
  EXPECT_FALSE(records().on_demand_in_flight.contains(cid));
  EXPECT_TRUE(records().burst_cancel.load()) << "the user's first fetch of a burst";
  EXPECT_GT(records().gesture_margin_until.load(), 0u);
}

// What the media server cannot serve (its debug route, a whole video) is fetched as the user's
// own on-demand fetch, without an author.
TEST_F(OnDemandTaskTest, TheMediaServersWishIsTheUsersOnDemandFetch) {
  const std::string cid = media_id('9');
  const auto sender = p2p::PeerId::random();
  store_message(cid, 10'485'761, sender);
  // The wish takes nothing but a cid, so the peer request checked below can only come from the
  // stored message.
  media_server_fetch_wish(context)(cid);
  ASSERT_EQ(spawned.size(), 1u);
  ASSERT_TRUE(run_task(0, std::chrono::seconds(1)));
  EXPECT_EQ(handed(), (std::vector<std::string>{"peer " + cid, "express " + cid}));
  EXPECT_TRUE(records().burst_cancel.load()) << "a gesture of the user";
}

TEST_F(OnDemandTaskTest, WithoutDesktopPeersOnlyTheExpressLaneIsAskedAndTheMarkGoesAtOnce) {
  const std::string cid = media_id('b');
  // Exactly 10 MiB, one byte below the size used for the large object, so here it is the lack of
  // desktop peers that rules out the broadcast.
  store_message(cid, 10'485'760, p2p::PeerId::random());
  ASSERT_TRUE(run_task(fetch(cid), std::chrono::seconds(1)));
  EXPECT_EQ(count(handed(), "express " + cid), 1u);
  EXPECT_EQ(count(network, "all " + cid), 0u);
  // The object has not come, and the mark goes all the same: with nobody to wait for, the task is
  // over, and a kept mark would block the user's next attempt.
  EXPECT_FALSE(records().on_demand_in_flight.contains(cid));
}

TEST_F(OnDemandTaskTest, AnAuthorWhoIsAlsoAHolderIsAskedOnce) {
  const std::string cid = media_id('c');
  const auto author = p2p::PeerId::random();
  // The same peer is now known from two sources, the holder record and the author hint. The
  // entries counted below do not name the peer, so a repeated request would show as 2.
  state.record_media_holders(cid, std::vector<p2p::PeerId>{author});
  ASSERT_TRUE(run_task(fetch(cid, author.to_base58()), std::chrono::seconds(1)));
  EXPECT_EQ(count(handed(), "peer " + cid), 1u);
}

TEST_F(OnDemandTaskTest, ASmallObjectThatLandsFiveSecondsInEndsTheWaitAtTheSixthSecond) {
  const std::string cid = media_id('d');
  desktops = {p2p::PeerId::random()};
  const auto index = fetch(cid);
  // The callback runs at each one-second step with the time passed so far, which lets a test
  // change the disk or the marks between two checkpoints.
  const bool ended = run_task(index, std::chrono::seconds(20), std::chrono::seconds(1), [&](p2p::Duration at) {
    // Second 5 falls between the checkpoints 3 and 6. The wait looks only at its checkpoints, so
    // it ends at 6, before the retry at 8 s could go out.
    if (at == std::chrono::seconds(5)) put_on_disk(cid);
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(timers->now().time_since_epoch(), std::chrono::seconds(6)) << "checkpoint 6 found it";
  EXPECT_EQ(count(network, "all " + cid), 3u) << "attempt 1, then the retries at 0 and 3 s";
  EXPECT_EQ(events->payloads("media-ready"), std::vector<std::string>{"\"" + cid + "\""});
  EXPECT_FALSE(records().on_demand_in_flight.contains(cid));
}

TEST_F(OnDemandTaskTest, AnObjectThatNeverComesIsWaitedForSixtySixSecondsAndProbesItsSilentHolders) {
  const std::string cid = media_id('e');
  desktops = {p2p::PeerId::random()};
  const auto holder = p2p::PeerId::random();
  state.record_media_holders(cid, std::vector<p2p::PeerId>{holder});
  // The limit of 80 s lies beyond the last checkpoint, so a clock that stands at 66 shows that the
  // task ended by itself and was not cut off.
  ASSERT_TRUE(run_task(fetch(cid), std::chrono::seconds(80)));
  EXPECT_EQ(timers->now().time_since_epoch(), std::chrono::seconds(66));
  EXPECT_EQ(count(network, "all " + cid), 4u) << "attempt 1 and the retries at 0, 3 and 8 s";
  EXPECT_EQ(count(network, "probe " + holder.to_base58()), 1u) << "each holder probed once";
  EXPECT_TRUE(events->payloads("media-ready").empty());
}

// A photo opened just before a clean-up came back 0.9 s after it: it had come meanwhile, the
// clean-up removed it, and the wait's retry at 3 s fetched it again. The clean-up's mark, made
// after the ask, ends the wait; an object marked by an earlier clean-up and opened again is
// still waited for.
TEST_F(OnDemandTaskTest, WhatACleanUpRemovedAfterTheAskIsNotAskedAgain) {
  const std::string cid = media_id('h');
  desktops = {p2p::PeerId::random()};
  const auto marks = state.downloads->lanes.kept_from_background;
  const auto index = fetch(cid);
  ASSERT_TRUE(run_task(index, std::chrono::seconds(20), std::chrono::seconds(1), [&](p2p::Duration at) {
    // It lands at 1 s and is gone at 2 s, both between the checkpoints 0 and 3, so the wait never
    // sees it on disk. Only the mark, set at 2 s and thus later than the ask at 0 s, can tell it
    // to stop.
    if (at == std::chrono::seconds(1)) put_on_disk(cid);
    if (at == std::chrono::seconds(2)) {
      std::filesystem::remove(folder.path() / "media" / cid);
      marks->keep({cid}, core::KeptCause::Stopped, timers->now(), 0);
    }
  }));
  EXPECT_EQ(timers->now().time_since_epoch(), std::chrono::seconds(3));
  EXPECT_EQ(count(network, "all " + cid), 2u) << "attempt 1 and the retry at 0 s, none after the clean-up";

  const std::string again = media_id('i');
  marks->keep({again}, core::KeptCause::Stopped, timers->now(), 0);
  // The mark is made at 3 s and the ask follows at 4 s. This step is what makes the mark older
  // than the ask, and so no reason to end the wait.
  timers->advance(std::chrono::seconds(1));
  network.clear();
  fetch_media_on_demand(context, again, std::nullopt, FetchOrigin::User);
  // The finished first task is still in spawned, so the new one is the last entry, not index 0.
  ASSERT_TRUE(run_task(spawned.size() - 1, std::chrono::seconds(80)));
  EXPECT_EQ(count(network, "all " + again), 4u) << "removed before it was asked for: every retry goes";
}

TEST_F(OnDemandTaskTest, AParkSetByTheSchedulerEndsTheWait) {
  const std::string cid = media_id('f');
  desktops = {p2p::PeerId::random()};
  const auto index = fetch(cid);
  ASSERT_TRUE(run_task(index, std::chrono::seconds(20), std::chrono::seconds(1), [&](p2p::Duration at) {
    // Like an arrival, a park is noticed at the next checkpoint: set at 4 s, it ends the wait at 6
    // s, with no retry at 8 s.
    if (at == std::chrono::seconds(4)) state.downloads->park->park_not_found(cid);
  }));
  EXPECT_EQ(timers->now().time_since_epoch(), std::chrono::seconds(6));
}

TEST_F(OnDemandTaskTest, SenderCandidatesPutTheFirstPeerFirstAndLeaveOutTheOwnIdAndRepeats) {
  const std::string cid = media_id('g');
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  const auto c = p2p::PeerId::random();
  const auto d = p2p::PeerId::random();
  std::int64_t at = 1'700'000'000;
  // Stored with rising timestamps, and the answers below keep that order. The own id comes first
  // on purpose: it must be skipped without using up one of the places.
  for (const auto& sender : {own, a, b, c, d}) {
    core::ChatMessage message;
    message.id = "m-" + sender.to_base58();
    message.group_id = "g1";
    message.sender_peer_id = sender.to_bytes();
    message.timestamp = at++;
    message.media_cid = cid;
    message.media_type = "image/jpeg";
    ASSERT_TRUE(core::insert_message(*store, message));
  }
  // With a as the first peer and room for three, a comes from the hint, its stored message adds no
  // second entry, b and c follow, and d is cut off by the limit.
  EXPECT_EQ(list_media_sender_peers(*store, cid, a, own, 3), (std::vector<p2p::PeerId>{a, b, c}));
  EXPECT_EQ(list_media_sender_peers(*store, cid, std::nullopt, own, 2), (std::vector<p2p::PeerId>{a, b}));
}

}  // namespace
}  // namespace corvetail::app
