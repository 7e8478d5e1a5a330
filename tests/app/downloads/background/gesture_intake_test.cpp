// The ways into the background lane: its bounded queue, and the received messages' wishes.
#include "app/downloads/background/gesture_intake.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::downloads {
namespace {

// Feeds requests into the lane's bounded queue by both routes, directly and through the consumer
// of media wishes, and reads them back from the queue's receiver. A wish is first turned into a
// gesture or dropped by a pure check, which is tested on its own with a table. The consumer is a
// future that moves wishes only when polled, so the tests poll it by hand with a counting waker.
// Ids are numbers padded to 64 lowercase hex digits, the form the intake accepts.
std::string cid(int n) { return fmt::format("{:064x}", n); }

TEST(BackgroundQueue, HoldsAtMost4096RequestsAndDropsTheNextWithALine) {
  p2p::testing::LogCapture log;
  LaneRecords lanes;
  const auto own = p2p::PeerId::random();
  // Ids 0 to 4095 fill the queue exactly, as nothing is received meanwhile.
  for (int n = 0; n < 4096; ++n) ASSERT_TRUE(offer_background_gesture(lanes, MediaGesture{own, cid(n)}));
  EXPECT_FALSE(offer_background_gesture(lanes, MediaGesture{own, cid(5000)}));
  EXPECT_EQ(log.lines_with("[MEDIA-SWARM] cola de fondo llena (4096 peticiones): se descarta 0000000000000000").size(),
            1u);
  auto queue = *lanes.background_gestures->take_receiver();
  // Requests come out in the order they went in. Taking this one frees the single place that the
  // next offer needs.
  EXPECT_EQ(queue.try_recv()->cid, cid(0));
  // The id refused above is accepted now, so a refusal does not bar a later offer.
  EXPECT_TRUE(offer_background_gesture(lanes, MediaGesture{own, cid(5000)}));
}

TEST(MediaWishIntake, DropsWhatIsMalformedHereParkedOrBlockedAndAsksTheSourceFirst) {
  const auto own = p2p::PeerId::random(), sender = p2p::PeerId::random();
  const std::set<std::string> here{cid(1)}, parked{cid(2)}, blocked{cid(3)};
  // Each predicate looks in its own set, so ids 1, 2 and 3 each trip exactly one check. The
  // lambdas hold references, so the sets must outlive them.
  const WishChecks checks{[&](std::string_view c) { return here.contains(std::string(c)); },
                          [&](std::string_view c) { return parked.contains(std::string(c)); },
                          [&](std::string_view c) { return blocked.contains(std::string(c)); }};
  // An empty `gesture` means the wish is dropped.
  struct Case {
    swarm_task::AutoFetchItem wish;
    std::optional<MediaGesture> gesture;
  };
  // Id 9 passes all checks and goes to the sender, or to `own` when the wish names no source. The
  // malformed ids fail one by one: uppercase letters, 63 characters, and a path prefix that still
  // makes 64 characters, so length alone would not catch it.
  const std::vector<Case> cases{
      {{cid(9), "video/mp4", sender, {}}, MediaGesture{sender, cid(9)}},
      {{cid(9), std::nullopt, std::nullopt, {}}, MediaGesture{own, cid(9)}},
      {{std::string(64, 'A'), std::nullopt, sender, {}}, std::nullopt},
      {{std::string(63, 'a'), std::nullopt, sender, {}}, std::nullopt},
      {{"../" + std::string(61, 'a'), std::nullopt, sender, {}}, std::nullopt},
      {{cid(1), std::nullopt, sender, {}}, std::nullopt},
      {{cid(2), std::nullopt, sender, {}}, std::nullopt},
      {{cid(3), std::nullopt, sender, {}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wish_gesture(c.wish, own, checks), c.gesture) << c.wish.cid;
}

TEST(MediaWishIntake, TheConsumerWakesOnEachWish) {
  LaneRecords lanes;
  auto wishes = std::make_shared<swarm_task::MediaWishes>();
  const auto own = p2p::PeerId::random();
  const WishChecks none{[](std::string_view) { return false; }, [](std::string_view) { return false; },
                        [](std::string_view) { return false; }};
  auto consumer = p2p::boxed(run_wish_intake(wishes, lanes, own, none));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // The first poll finds nothing and leaves the waker behind; without it the offer below would
  // wake no one.
  ASSERT_TRUE(consumer->poll(cx).is_pending());
  ASSERT_TRUE(wishes->offer({cid(7), std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(waker.count(), 1);
  // The wake moves nothing by itself. This poll passes the wish on, and the consumer stays pending
  // to wait for more.
  ASSERT_TRUE(consumer->poll(cx).is_pending());
  auto queue = *lanes.background_gestures->take_receiver();
  EXPECT_EQ(queue.try_recv(), (MediaGesture{own, cid(7)}));
  EXPECT_EQ(wishes->size(), 0u);
}

// The downloads list shows a video's pieces under it: each piece a received message names is
// noted as its video's by the time the lane may list it; the video and its thumbnail are no
// one's pieces.
TEST(MediaWishIntake, AReceivedVideosPiecesAreNotedAsItsOwn) {
  LaneRecords lanes;
  auto wishes = std::make_shared<swarm_task::MediaWishes>();
  const auto own = p2p::PeerId::random();
  const WishChecks none{[](std::string_view) { return false; }, [](std::string_view) { return false; },
                        [](std::string_view) { return false; }};
  core::ChatMessage message;
  message.media_cid = cid(1);
  message.media_type = "video/mp4";
  message.thumb_cid = cid(2);
  message.hls_init_cid = cid(3);
  message.hls_segment_cids = {cid(4), cid(5)};
  // One message becomes five wishes, in the order video, thumbnail, init piece, segments; the loop
  // below relies on that order.
  for (auto& item : swarm_task::auto_fetch_items(message, p2p::PeerId::random())) ASSERT_TRUE(wishes->offer(std::move(item)));
  auto consumer = p2p::boxed(run_wish_intake(wishes, lanes, own, none));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // The wishes were offered before the consumer existed, and one poll takes them all.
  ASSERT_TRUE(consumer->poll(cx).is_pending());
  auto queue = *lanes.background_gestures->take_receiver();
  for (int n = 1; n <= 5; ++n) {
    ASSERT_EQ(queue.try_recv()->cid, cid(n));
    const auto owner = lanes.hls_segment_owners->owner_of(cid(n));
    // Ids 3, 4 and 5 are the init piece and the two segments; 1 is the video and 2 its thumbnail,
    // which have no owner.
    if (n >= 3) {
      EXPECT_EQ(owner, (HlsSegmentOwners::Owner{cid(1), "video/mp4"})) << n;
    } else {
      EXPECT_EQ(owner, std::nullopt) << n;
    }
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
