/*
 * Drives a SourceHub without a network or a real clock: the hub's spawner only appends to tasks,
 * and nothing moves until run polls them. A test starts a search, answers through report or
 * end_lookup, which send into the latest channel for that content id and then run, and reads the
 * results from drain and take_hints. Moving the clock through advance runs the searches too. A
 * lookup has to be open before it can be answered, since lookups.at throws for an id never asked.
 */
#pragma once
// A source hub on the hand-driven clock: its searches are kept and polled by hand, and each
// provider lookup is a channel the test answers as the network task would.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "app/downloads/sources/source_hub.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::downloads::testing {

class HubFixture : public ::testing::Test {
 protected:
  HubFixture() {
    hub = SourceHub::create(SourceHubParts{
        timers,
        [this](const std::string& cid) {
          auto [tx, rx] = p2p::unbounded_channel<ProviderSearchReport>();
          lookups[cid].push_back(tx);
          return std::move(rx);
        },
        holders, park, [this](p2p::BoxFuture<void> task) { tasks.push_back(std::move(task)); }});
    hints.emplace(*hub->take_requeue_hints());
  }

  /// Polls every search until none moves on.
  void run() {
    for (int pass = 0; pass < 8; ++pass) {
      auto cx = waker.context();
      // The list is moved aside before polling because a search may start another, which is
      // appended to tasks; growing the vector being walked would break the walk. New ones join for
      // the next pass.
      auto polling = std::move(tasks);
      tasks.clear();
      std::erase_if(polling, [&](auto& task) { return task->poll(cx).is_ready(); });
      for (auto& started : tasks) polling.push_back(std::move(started));
      tasks = std::move(polling);
    }
  }
  void advance(p2p::Duration by) {
    timers->advance(by);
    run();
  }
  /// The listener of the latest lookup of `cid`.
  p2p::Sender<ProviderSearchReport>& lookup(const std::string& cid) { return lookups.at(cid).back(); }
  void report(const std::string& cid, const p2p::PeerId& peer, p2p::Duration after = std::chrono::milliseconds(50)) {
    ASSERT_TRUE(lookup(cid).try_send(ProviderFound{0, peer, after}).has_value());
    run();
  }
  void end_lookup(const std::string& cid) {
    ASSERT_TRUE(lookup(cid).try_send(ProviderSearchEnded{0, false, 4, 3, 1, std::chrono::milliseconds(800)}).has_value());
    run();
  }
  std::vector<RequeueHint> take_hints() {
    std::vector<RequeueHint> taken;
    while (auto hint = hints->try_recv()) taken.push_back(std::move(*hint));
    return taken;
  }
  /// Every event queued on the subscription, and whether the channel is closed after them.
  static std::pair<std::vector<SourceEvent>, bool> drain(SourceSubscription& subscription) {
    std::vector<SourceEvent> events;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    for (;;) {
      // Pending means the channel is open with nothing queued; an empty event means it is closed.
      auto next = subscription.events.poll_recv(cx);
      if (next.is_pending()) return {events, false};
      auto event = next.take();
      if (!event) return {events, true};
      events.push_back(std::move(*event));
    }
  }
  static std::string cid(int n) {
    std::string text = std::to_string(n);
    // Padded to 64 characters, the length of a sha256 in hex: 7 becomes 63 times a and then 7.
    return std::string(64 - text.size(), 'a') + text;
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<AvailabilityOutlet> outlet = std::make_shared<AvailabilityOutlet>();
  std::shared_ptr<core::DialNotifier> network = std::make_shared<core::DialNotifier>();
  // Built from timers, network and outlet, which therefore have to be declared above it.
  std::shared_ptr<NotFoundPark> park = std::make_shared<NotFoundPark>(timers, network, outlet);
  std::shared_ptr<MediaHolderCache> holders = std::make_shared<MediaHolderCache>(timers);
  std::map<std::string, std::vector<p2p::Sender<ProviderSearchReport>>> lookups;
  std::vector<p2p::BoxFuture<void>> tasks;
  p2p::CountingWaker waker;
  std::shared_ptr<SourceHub> hub;
  std::optional<p2p::Receiver<RequeueHint>> hints;
};

}  // namespace corvetail::app::downloads::testing
