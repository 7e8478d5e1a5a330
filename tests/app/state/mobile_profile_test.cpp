// The waits for the foreground and an unmetered network: a desktop host says nothing and every
// wait ends at once; a host's reports, set by the test, end a wait only when they satisfy it.
#include "app/state/mobile_profile.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"

namespace corvetail::app {
namespace {

TEST(MobileProfile, WithoutAHostsReportEveryWaitEndsAtOnce) {
  MobileProfile profile;
  p2p::CountingWaker waker;
  auto cx = waker.context();
  for (int round = 0; round < 2; ++round) {
    auto foreground = wait_until_foreground(profile);
    auto polled = foreground.poll(cx);
    ASSERT_TRUE(polled.is_ready());
    EXPECT_FALSE(polled.take()) << "nothing was waited for";
    auto unmetered = wait_until_foreground_unmetered(profile);
    EXPECT_TRUE(unmetered.poll(cx).is_ready());
  }
  EXPECT_EQ(profile.effective_state(), (HostAppState{true, true}));
  EXPECT_EQ(mobile_profile().effective_state(), (HostAppState{true, true})) << "the process's own";
}

TEST(MobileProfile, AHostsReportsEndEachWaitOnlyWhenTheyMeetIt) {
  MobileProfile profile;
  profile.set_host_state(HostAppState{false, false});
  p2p::CountingWaker foreground_waker, unmetered_waker;
  auto foreground_cx = foreground_waker.context();
  auto unmetered_cx = unmetered_waker.context();
  auto foreground = wait_until_foreground(profile);
  auto unmetered = wait_until_foreground_unmetered(profile);
  EXPECT_TRUE(foreground.poll(foreground_cx).is_pending());
  EXPECT_TRUE(unmetered.poll(unmetered_cx).is_pending());

  profile.set_host_state(HostAppState{false, true});
  EXPECT_EQ(foreground_waker.count(), 1) << "every change wakes the waiters";
  EXPECT_TRUE(foreground.poll(foreground_cx).is_pending()) << "still in the background";
  EXPECT_TRUE(unmetered.poll(unmetered_cx).is_pending());

  profile.set_host_state(HostAppState{true, false});
  auto ended = foreground.poll(foreground_cx);
  ASSERT_TRUE(ended.is_ready());
  EXPECT_TRUE(ended.take()) << "it had to wait";
  EXPECT_TRUE(unmetered.poll(unmetered_cx).is_pending()) << "in front, but metered";

  profile.set_host_state(HostAppState{true, true});
  EXPECT_TRUE(unmetered.poll(unmetered_cx).is_ready());
}

}  // namespace
}  // namespace corvetail::app
