// The registry of own files on their way to storage nodes, on the hand-driven clock: what a
// served chunk records, what counts as sent and as received, and what the interface is shown.
#include "app/state/uploads/network_uploads.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/state/uploads/uploads_snapshot.hpp"
#include "app/upload_tracking/upload_rate_meter.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;

// Being 64 bits wide, it keeps products such as 40 * kMiB in 64 bits too.
constexpr std::uint64_t kMiB = 1 << 20;

// A new key pair on each call gives peers that differ from one another, so a test can tell who was
// served.
p2p::PeerId uploads_random_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()); }

class NetworkUploadsTest : public ::testing::Test {
 protected:
  // No nodes by default, so a tick shows a file as under way only when the test names a node that
  // was served. The 1'000 is the wall time of the tick, and it comes back as confirmed_ms for a
  // file confirmed in it.
  UploadTickInput tick(std::set<p2p::PeerId> nodes = {}) { return {timers.now(), 1'000, std::move(nodes), {}}; }
  // Runs both halves of one tick on the same input: the measure first, because the view is built
  // from its result. This is not a plain read: the measuring half also remembers when a node was
  // last asked about a file. The smoothing gets 500 ms as the time gone by, whatever the clock
  // did.
  std::vector<UploadView> views(const UploadTickInput& input, std::optional<double> rate = std::nullopt) {
    const auto measured = uploads.confirm_and_measure(input);
    return uploads.smooth_and_view(input, measured, rate, 500ms).first;
  }

  // Moves only on advance(), so the limits of 1 s and 10 s below can be met exactly.
  p2p::ManualTimerSource timers;
  NetworkUploads uploads;
  // Counts as a storage node only in the ticks that name it.
  p2p::PeerId node = uploads_random_peer();
};

TEST_F(NetworkUploadsTest, TrackingKeepsTheFirstEntryAndRefusesEmptyOnes) {
  // An empty id and a size of zero are each refused, so the registry is still empty after both
  // calls.
  uploads.track_upload("", "image/jpeg", 10, 1);
  uploads.track_upload("a", "image/jpeg", 0, 1);
  EXPECT_TRUE(uploads.uploads_empty());
  uploads.track_upload("a", "image/jpeg", 10, 5);
  // The same id again changes nothing: type, size and time stay those of the first call, 10 bytes
  // added at 5.
  uploads.track_upload("a", "video/mp4", 20, 9);
  EXPECT_EQ(uploads.take_saved_if_changed(), (std::vector<SavedUpload>{{"a", "image/jpeg", 10, 5}}));
  EXPECT_EQ(uploads.take_saved_if_changed(), std::nullopt) << "nothing changed since";
  uploads.untrack_upload("a");
  // An empty list is not the same as nullopt: taking out the last upload is a change that has to
  // be saved, while nullopt means there is nothing to write.
  EXPECT_EQ(uploads.take_saved_if_changed(), std::vector<SavedUpload>{});
}

// The state serves as the probe here: a file reads "uploading" only when a node named in the tick
// has a recorded chunk of it.
TEST_F(NetworkUploadsTest, OnlyPlausibleChunksOfUpToSixteenPeersAreRecorded) {
  uploads.track_upload("a", "image/jpeg", 4 * kMiB, 1);
  std::vector<p2p::PeerId> peers;
  for (int i = 0; i < 17; ++i) peers.push_back(uploads_random_peer());
  // Offsets of a 4 MiB file end at 4 MiB - 1, so one equal to the size is already outside.
  uploads.note_chunk_served("a", peers[0], 4 * kMiB, 1000, timers.now());  // offset past the end
  uploads.note_chunk_served("a", peers[0], 0, 0, timers.now());            // no length
  uploads.note_chunk_served("b", peers[0], 0, 1000, timers.now());         // not tracked
  EXPECT_EQ(views(tick({peers[0]}))[0].state, "waiting") << "nothing recorded for the peer";
  // Each peer gets the whole file as one chunk, from offset 0 with a length equal to the size,
  // which is the largest that fits.
  for (int i = 0; i < 17; ++i) uploads.note_chunk_served("a", peers[i], 0, 4 * kMiB, timers.now());
  EXPECT_EQ(views(tick({peers[15]}))[0].state, "uploading") << "the sixteenth peer counts";
  EXPECT_EQ(views(tick({peers[16]}))[0].state, "waiting") << "the seventeenth is not recorded";
}

// What is sent may still sit in buffers on the way, so two bounds are kept: `high` is what was
// served, `low` what must have arrived.
TEST_F(NetworkUploadsTest, TheFirstBurstIsSentButNotYetReceived) {
  uploads.track_upload("a", "video/mp4", 40 * kMiB, 1);
  // Ten chunks of 1 MiB, 10 ms apart, make one burst of 10 MiB in a tenth of a second.
  for (std::uint64_t i = 0; i < 10; ++i) {
    uploads.note_chunk_served("a", node, i * kMiB, kMiB, timers.now());
    timers.advance(10ms);
  }
  // Only the burst so far: sent 10 MiB, received nothing, so the shown bytes grow only by rate.
  auto only_burst = uploads.confirm_and_measure(tick({node}));
  ASSERT_EQ(only_burst.in_progress.size(), 1u);
  EXPECT_EQ(only_burst.in_progress[0].low, 0u);
  EXPECT_EQ(only_burst.in_progress[0].high, 10 * kMiB);
  // From 0, a rate of 2 MiB/s over 1 s shows 2 MiB.
  auto shown = uploads.smooth_and_view(tick({node}), only_burst, 2.0 * kMiB, 1s).first;
  EXPECT_EQ(shown[0].bytes_confirmed, 2 * kMiB);
  // The smoothing goes on from the 2 MiB shown before: 100 MiB more would make 102, and `high`
  // cuts it to 10.
  shown = uploads.smooth_and_view(tick({node}), only_burst, 100.0 * kMiB, 1s).first;
  EXPECT_EQ(shown[0].bytes_confirmed, 10 * kMiB) << "never past what was sent";

  // The pause sets the second run of chunks apart from the first burst, whose size is then known
  // to be 10 MiB.
  timers.advance(1s);
  for (std::uint64_t i = 10; i < 20; ++i) uploads.note_chunk_served("a", node, i * kMiB, kMiB, timers.now());
  // This range was served in the first burst, so `high` stays at 20 MiB and does not become 21.
  uploads.note_chunk_served("a", node, 0, kMiB, timers.now());  // a repeat counts once
  const auto later = uploads.confirm_and_measure(tick({node}));
  ASSERT_EQ(later.in_progress.size(), 1u);
  EXPECT_EQ(later.in_progress[0].high, 20 * kMiB);
  // 20 MiB served less the 10 MiB of the burst leaves 10 MiB.
  EXPECT_EQ(later.in_progress[0].low, 10 * kMiB) << "all but the last burst-sized stretch arrived";
  // Both bounds gained 10 MiB since the measure before: `low` from 0 to 10, `high` from 10 to 20.
  EXPECT_EQ(later.bytes_delta, 10 * kMiB);
}

// Serving every byte does not confirm a file: the node is asked whether it holds it, again after
// each second without an answer, and only newly_confirmed settles it.
TEST_F(NetworkUploadsTest, AWholeFileSentToANodeIsCheckedThereAndConfirmedOnItsWord) {
  uploads.track_upload("a", "image/jpeg", kMiB, 1);
  uploads.note_chunk_served("a", node, 0, kMiB, timers.now());
  // The checks are grouped by node, each with the ids to ask it about.
  EXPECT_EQ(uploads.confirm_and_measure(tick({node})).checks.at(node), std::vector<std::string>{"a"});
  EXPECT_TRUE(uploads.confirm_and_measure(tick({node})).checks.empty()) << "asked less than 1 s ago";
  timers.advance(1s);
  EXPECT_EQ(uploads.confirm_and_measure(tick({node})).checks.size(), 1u);

  auto confirmed = tick({node});
  // Stands for the node's answer. Without it the file would stay pending, however much was sent.
  confirmed.newly_confirmed = {"a"};
  const auto view = views(confirmed);
  EXPECT_EQ(view[0].state, "confirmed");
  EXPECT_EQ(view[0].bytes_confirmed, kMiB);
  EXPECT_EQ(view[0].confirmed_ms, 1'000u);
  // A confirmed file no longer counts as pending, though it stays in the list for a while.
  EXPECT_FALSE(uploads.any_pending());
  // 9.9 s after the confirmation the file is still listed; the next 100 ms make exactly 10 s, and
  // at that point it is gone.
  timers.advance(9900ms);
  EXPECT_EQ(views(tick({node})).size(), 1u);
  timers.advance(100ms);
  EXPECT_TRUE(views(tick({node})).empty()) << "gone 10 s after its confirmation";
}

TEST_F(NetworkUploadsTest, WithoutStorageNodesEverythingWaits) {
  // Tracked in an order unlike the expected one: by time added c comes first with 1, then a and b,
  // both with 2, by id.
  uploads.track_upload("b", "video/mp4", kMiB, 2);
  uploads.track_upload("a", "image/jpeg", kMiB, 2);
  uploads.track_upload("c", "image/png", kMiB, 1);
  // The whole file went to this peer, but the tick below names no nodes, so there is nobody to ask
  // and the file waits like the others.
  uploads.note_chunk_served("a", node, 0, kMiB, timers.now());
  const auto input = tick();
  const auto measured = uploads.confirm_and_measure(input);
  EXPECT_TRUE(measured.checks.empty());
  const auto view = uploads.smooth_and_view(input, measured, std::nullopt, 500ms).first;
  ASSERT_EQ(view.size(), 3u);
  EXPECT_EQ(view[0].cid, "c") << "oldest first, then by id";
  EXPECT_EQ(view[1].cid, "a");
  for (const auto& item : view) {
    EXPECT_EQ(item.state, "waiting");
    EXPECT_EQ(item.bytes_confirmed, 0u);
  }
}

// Nullopt and 0.0 are different rates: without a rate the bytes are unknown, while a rate of zero
// gives a known 0.
TEST_F(NetworkUploadsTest, AnUploadingFileWithNothingMeasuredShowsUnknownUntilARateExists) {
  uploads.track_upload("a", "image/jpeg", 4 * kMiB, 1);
  // One chunk is all burst, so nothing is known to have arrived yet.
  uploads.note_chunk_served("a", node, 0, kMiB, timers.now());
  EXPECT_EQ(views(tick({node}))[0].bytes_confirmed, std::nullopt);
  EXPECT_EQ(views(tick({node}), 0.0)[0].bytes_confirmed, 0u);
}

TEST(UploadsSnapshot, RevisionWrapsToOneAndTheJsonKeepsItsOrder) {
  // Zero is the revision of the empty snapshot, so the count goes from the largest value to 1 and
  // never back to 0.
  EXPECT_EQ(next_uploads_rev(0), 1u);
  EXPECT_EQ(next_uploads_rev(std::numeric_limits<std::uint32_t>::max()), 1u);
  EXPECT_EQ(to_json(UploadsSnapshot{}), R"({"rev":0,"rate_bps":0,"eta_secs":null,"items":[]})")
      << "before the first tick the command answers the empty snapshot";
  // 1001 bytes left at 100.7 a second take about 9.94 s, shown as 10; the rate itself loses its
  // fraction and shows as 100.
  auto snapshot = uploads_snapshot_of({{"a", "image/jpeg", 10, std::nullopt, "uploading", 5, 0},
                                       {"b", "image/png", 200, 200, "confirmed", 1700000000001, 1700000000500}},
                                      1001, 100.7);
  snapshot.rev = 3;
  EXPECT_EQ(to_json(snapshot),
            R"({"rev":3,"rate_bps":100,"eta_secs":10,"items":[{"cid":"a","mime_type":"image/jpeg","bytes_total":10,)"
            R"("bytes_confirmed":null,"state":"uploading","added_ms":5,"confirmed_ms":0},)"
            R"({"cid":"b","mime_type":"image/png","bytes_total":200,"bytes_confirmed":200,"state":"confirmed",)"
            R"("added_ms":1700000000001,"confirmed_ms":1700000000500}]})");
  // No time is told when nothing is left to send or no rate is known, even if the other of the two
  // is there.
  EXPECT_EQ(uploads_snapshot_of({}, 0, 5.0).eta_secs, std::nullopt);
  EXPECT_EQ(uploads_snapshot_of({}, 10, std::nullopt).eta_secs, std::nullopt);
}

TEST(UploadRateMeter, ARateNeedsTwoSecondsOfSendingWithinTheLastMinute) {
  p2p::ManualTimerSource timers;
  UploadRateMeter meter;
  // One second of sending is less than the two needed, so there is no rate yet.
  EXPECT_EQ(meter.update(timers.now(), 1000, 1s, true), std::nullopt);
  timers.advance(1s);
  // Both samples count: 1000 + 3000 bytes over 1 + 1 seconds make 2000 a second.
  EXPECT_EQ(meter.update(timers.now(), 3000, 1s, true), 2000.0);
  // Both samples are now older than a minute. The new one brings a single second, too little for a
  // rate of its own, so its 0 bytes do not pull the rate down.
  timers.advance(61s);
  EXPECT_EQ(meter.update(timers.now(), 0, 1s, true), 2000.0) << "old samples gone: the last rate stands";
  // A rate given at construction is answered before there are samples.
  UploadRateMeter remembered(500.0);
  EXPECT_EQ(remembered.update(timers.now(), 0, 0s, false), 500.0);
}

}  // namespace
}  // namespace corvetail::app
