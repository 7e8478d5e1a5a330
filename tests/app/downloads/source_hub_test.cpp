// The source hub on the hand-driven clock: subscriptions, searches under the two gates,
// promotion, stale calls, bounds, parks and hints.
#include <gtest/gtest.h>

#include "app/downloads/sources/source_search.hpp"
#include "tests/app/downloads/hub_fixture.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;
using testing::HubFixture;

p2p::PeerId peer() { return p2p::PeerId::random(); }

// Keeps the order of arrival and passes over other events, so a comparison checks order and
// duplicates at once.
std::vector<p2p::PeerId> found_peers(const std::vector<SourceEvent>& events) {
  std::vector<p2p::PeerId> peers;
  for (const auto& event : events) {
    if (auto* found = std::get_if<source_event::Found>(&event)) peers.push_back(found->peer);
  }
  return peers;
}

bool ends_with_done(const std::vector<SourceEvent>& events) {
  return !events.empty() && std::holds_alternative<source_event::SearchDone>(events.back());
}

using SourceHubTest = HubFixture;

TEST_F(SourceHubTest, ASubscriptionReplaysTheKnownProvidersThenHearsTheRunningSearchToItsEnd) {
  const auto a = peer(), b = peer(), c = peer();
  ASSERT_EQ(hub->start_search(cid(1), false, 60s), SearchStart::Started);
  run();
  report(cid(1), a);
  report(cid(1), b);
  // Subscribing between b and c makes the list below come from both ways: a and b are replayed, c
  // is heard live.
  auto during = hub->subscribe(cid(1));
  report(cid(1), c);
  report(cid(1), a);  // once only
  auto [heard, closed] = drain(during);
  EXPECT_EQ(found_peers(heard), (std::vector{a, b, c}));
  EXPECT_FALSE(closed) << "the search still runs";
  // The end of the lookup brings SearchDone first and the closing after it, so a listener can tell
  // a finished search from a dropped one.
  end_lookup(cid(1));
  std::tie(heard, closed) = drain(during);
  EXPECT_TRUE(ends_with_done(heard));
  EXPECT_TRUE(closed);

  auto after = hub->subscribe(cid(1));
  std::tie(heard, closed) = drain(after);
  EXPECT_EQ(found_peers(heard), (std::vector{a, b, c}));
  EXPECT_TRUE(ends_with_done(heard));
  EXPECT_TRUE(closed) << "with no search running the subscription ends after the known providers";
}

TEST_F(SourceHubTest, ASecondSearchWithinTheMinimumIntervalIsTooRecent) {
  ASSERT_EQ(hub->start_search(cid(1), true, 60s), SearchStart::Started);
  // A search still running is reported as such, even though the minimum interval has not passed
  // either.
  EXPECT_EQ(hub->start_search(cid(1), true, 60s), SearchStart::AlreadyRunning);
  run();
  end_lookup(cid(1));
  // Start and end fall on the same clock reading, so 59 s is one short of the interval whichever
  // of the two it counts from.
  advance(59s);
  EXPECT_EQ(hub->start_search(cid(1), true, 60s), SearchStart::TooRecent);
  advance(1s);
  EXPECT_EQ(hub->start_search(cid(1), true, 60s), SearchStart::Started);
}

TEST_F(SourceHubTest, AtMostThreeInteractiveLookupsStartUntilAProviderOrThreeSecondsFreeAPermit) {
  // Started means the search was taken on, not that its lookup went out: five are accepted and
  // three get a permit.
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(hub->start_search(cid(n), false, 60s), SearchStart::Started);
  run();
  EXPECT_EQ(lookups.size(), 3u);
  report(cid(1), peer());
  EXPECT_EQ(lookups.size(), 4u) << "the first provider gives the permit back";
  advance(2900ms);
  EXPECT_EQ(lookups.size(), 4u);
  // Searches 2 and 3 found nobody and give up their permits at 3 s; search 5, the last one
  // waiting, goes out.
  advance(100ms);
  EXPECT_EQ(lookups.size(), 5u) << "3 s after its lookup went out a search holds no permit";
  const auto late = peer();
  report(cid(2), late);
  auto subscription = hub->subscribe(cid(2));
  EXPECT_EQ(found_peers(drain(subscription).first), std::vector{late}) << "the lookup goes on without its permit";
}

TEST_F(SourceHubTest, AForegroundCallMovesAWaitingBackgroundSearchToTheInteractiveGate) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(hub->start_search(cid(n), true, 60s), SearchStart::Started);
  run();
  ASSERT_EQ(lookups.size(), 2u) << "two background permits";
  // The answer is the same as for a search left alone; that it changed gates shows in its lookup
  // going out while both background permits are still taken.
  EXPECT_EQ(hub->start_search(cid(3), false, 60s), SearchStart::AlreadyRunning);
  run();
  EXPECT_EQ(lookups.size(), 3u);
  EXPECT_TRUE(lookups.contains(cid(3)));
  EXPECT_EQ(hub->background_waiting(), 0u);

  // Once its lookup went out, a foreground call changes nothing; a background call never demotes.
  EXPECT_EQ(hub->start_search(cid(1), false, 60s), SearchStart::AlreadyRunning);
  EXPECT_EQ(hub->start_search(cid(3), true, 60s), SearchStart::AlreadyRunning);
  // One of the three permits is in use, by search 3. Had search 1 moved as well, one would be
  // free; had search 3 been demoted, all three.
  EXPECT_EQ(hub->gate(false).free_permits(), 2u);
}

TEST_F(SourceHubTest, CallsOfAStaleSearchChangeNothing) {
  ASSERT_EQ(hub->start_search(cid(1), false, 0s), SearchStart::Started);
  run();
  end_lookup(cid(1));
  // Not run on purpose: the second search has yet to send its lookup, and the calls below carry
  // the numbers of the first.
  ASSERT_EQ(hub->start_search(cid(1), false, 0s), SearchStart::Started);  // generation 2 of entry 1
  const auto stray = peer();
  // The numbers are the entry and the search's generation within it. True tells the caller to go
  // on, although the peer is not recorded: the subscription below hears nothing.
  EXPECT_TRUE(hub->add_found_provider(cid(1), 1, 1, stray, 1ms)) << "an older generation goes on, records nothing";
  EXPECT_FALSE(hub->add_found_provider(cid(1), 99, 2, stray, 1ms)) << "another entry: the search stops";
  EXPECT_FALSE(hub->mark_query_started(cid(1), 1, 1));
  EXPECT_EQ(hub->search_notifier(cid(1), 1, 1), nullptr);
  // Finishing with an old generation must not end the newer search, or its listeners would be
  // closed too early.
  hub->finish_search(cid(1), 1, 1, std::nullopt);
  auto subscription = hub->subscribe(cid(1));
  auto [heard, closed] = drain(subscription);
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(closed) << "the running search was not finished by the stale call";
}

TEST_F(SourceHubTest, ThreeHundredBackgroundStartsLeaveTwoHundredFiftySixWaiting) {
  int started = 0, refused = 0;
  for (int n = 0; n < 300; ++n) {
    const auto answer = hub->start_search(cid(n), true, 60s);
    // A true comparison adds 1, so the two counters sort the 300 answers.
    started += answer == SearchStart::Started;
    refused += answer == SearchStart::TooRecent;
  }
  EXPECT_EQ(started, 256);
  // A full waiting list answers TooRecent too, though none of these objects was ever searched: 300
  // - 256 = 44.
  EXPECT_EQ(refused, 44);
  // No task has run yet, so even the two that will get a permit count as waiting; after the run
  // 254 are left.
  EXPECT_EQ(hub->background_waiting(), 256u);
  run();
  EXPECT_EQ(lookups.size(), 2u);
  EXPECT_EQ(hub->background_waiting(), 254u);
}

TEST_F(SourceHubTest, TheNodeItselfIsNeverAProviderAndAKnownOneIsNotAnnouncedTwice) {
  const auto own = peer();
  hub->set_local_peer(own);
  ASSERT_EQ(hub->start_search(cid(1), false, 60s), SearchStart::Started);
  run();
  auto subscription = hub->subscribe(cid(1));
  const auto other = peer();
  report(cid(1), own);
  report(cid(1), other);
  report(cid(1), other);
  EXPECT_EQ(found_peers(drain(subscription).first), std::vector{other});
  EXPECT_TRUE(hub->peer_skipped(cid(1), own));
  EXPECT_FALSE(hub->peer_skipped(cid(1), other));
}

TEST_F(SourceHubTest, AProviderOfAParkedObjectLiftsItsParkOnceWithOneHint) {
  const auto a = peer(), b = peer(), known = peer();
  park->park_not_found(cid(1));
  park->park_not_found(cid(2));
  // Known to the download side before the search reports it, so the report is no news: it lifts no
  // park and gives no hint.
  hub->add_source(cid(2), known);
  ASSERT_EQ(hub->start_search(cid(1), false, 60s), SearchStart::Started);
  ASSERT_EQ(hub->start_search(cid(2), false, 60s), SearchStart::Started);
  ASSERT_EQ(hub->start_search(cid(3), false, 60s), SearchStart::Started);
  run();
  report(cid(1), a);
  // The park is already lifted when b arrives, so there is no second hint, and the holder cache
  // below has a alone.
  report(cid(1), b);
  report(cid(2), known);
  report(cid(3), a);
  const auto hints = take_hints();
  ASSERT_EQ(hints.size(), 1u) << "no hint for an unparked object nor for a provider the download side has";
  EXPECT_EQ(hints[0].reason, RequeueHint::Reason::DhtProvider);
  EXPECT_EQ(hints[0].cid, cid(1));
  EXPECT_EQ(hints[0].peer, a);
  // The text names the peer by the last eight characters of its base58 form.
  EXPECT_EQ(requeue_reason_text(hints[0]), "proveedor DHT " + a.to_base58().substr(a.to_base58().size() - 8));
  EXPECT_FALSE(park->is_parked_not_found(cid(1)));
  EXPECT_TRUE(park->is_parked_not_found(cid(2)));
  EXPECT_EQ(holders->recent(cid(1)), std::vector{a});
}

TEST_F(SourceHubTest, TheObjectLeftStaysOfInterestForThreeHundredSeconds) {
  hub->set_current(cid(1));
  // Setting the same object again does not count as leaving it. The 300 s run from the moment it
  // is let go, and at 300 s exactly the interest is over.
  hub->set_current(cid(1));
  EXPECT_TRUE(hub->is_of_interest(cid(1)));
  hub->set_current(std::nullopt);
  advance(299s);
  EXPECT_TRUE(hub->is_of_interest(cid(1)));
  advance(1s);
  EXPECT_FALSE(hub->is_of_interest(cid(1)));
  hub->enqueue(cid(2));
  hub->clear();
  hub->set_deadline(cid(3));
  hub->forget(cid(3));
  EXPECT_FALSE(hub->is_of_interest(cid(3)));
}

// Sources are still sought for the object the user looks at and while its deadline lies ahead;
// a lookup running for an object of no interest does not count, nor an object without an entry.
TEST_F(SourceHubTest, SourcesAreSoughtForTheObjectInViewAndUntilItsDeadline) {
  EXPECT_FALSE(hub->is_searching(cid(1)));
  hub->set_current(cid(1));
  EXPECT_TRUE(hub->is_searching(cid(1)));
  // The deadline lies 300 s ahead of the call, which takes no time of its own.
  hub->set_deadline(cid(2));
  advance(299s);
  EXPECT_TRUE(hub->is_searching(cid(2)));
  advance(1s);
  EXPECT_FALSE(hub->is_searching(cid(2))) << "the deadline itself is not ahead";
  // The search is under way, but nobody asked to see the object, so it does not count.
  ASSERT_EQ(hub->start_search(cid(3), true, 60s), SearchStart::Started);
  EXPECT_FALSE(hub->is_searching(cid(3)));
  hub->forget(cid(1));
  EXPECT_FALSE(hub->is_searching(cid(1)));
}

TEST_F(SourceHubTest, ForgettingDuringASearchClosesItsSubscriptionsWithoutSearchDone) {
  ASSERT_EQ(hub->start_search(cid(1), false, 60s), SearchStart::Started);
  run();
  auto subscription = hub->subscribe(cid(1));
  hub->forget(cid(1));
  auto [heard, closed] = drain(subscription);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(closed);
  // The task learns that its entry is gone only when it reports a provider; it then ends, and the
  // report does not bring the entry back.
  report(cid(1), peer());
  EXPECT_TRUE(tasks.empty()) << "the search stopped at its next provider";
  EXPECT_EQ(hub->entry_count(), 0u);
}

TEST_F(SourceHubTest, SourcesSinceFollowsTheCursorAndRebasesOnAReplacedEntry) {
  const auto a = peer(), b = peer();
  ASSERT_EQ(hub->start_search(cid(1), false, 60s), SearchStart::Started);
  run();
  auto cursor = hub->subscribe(cid(1));
  report(cid(1), a);
  EXPECT_EQ(hub->sources_since(cid(1), cursor), std::vector{a});
  report(cid(1), b);
  EXPECT_EQ(hub->sources_since(cid(1), cursor), std::vector{b});
  EXPECT_TRUE(hub->sources_since(cid(1), cursor).empty());
  // An id that no longer matches is what a cursor has once its entry was replaced. The count it
  // kept means nothing then, so reading begins again at the first provider and seen becomes 2.
  cursor.id = 0;
  EXPECT_EQ(hub->sources_since(cid(1), cursor), (std::vector{a, b}));
  EXPECT_EQ(cursor.seen, 2u);
}

TEST_F(SourceHubTest, AFullMapPrunesIdleEntriesButNeverSearchingOrCurrentOnes) {
  ASSERT_EQ(hub->start_search(cid(0), true, 60s), SearchStart::Started);
  hub->set_current(cid(1));
  // Numbers 2 to 1023 are 1022 idle entries; with the searching one and the current one the map
  // holds exactly 1024.
  for (int n = 2; n < 1024; ++n) hub->add_source(cid(n), peer());
  ASSERT_EQ(hub->entry_count(), 1024u);
  advance(1s);
  const auto kept = peer();
  hub->add_source(cid(5000), kept);
  EXPECT_EQ(hub->entry_count(), 1024u) << "the least recently used idle entry made room";
  EXPECT_TRUE(hub->is_known_source(cid(5000), kept));
  // Even the newest entry, cid(5000), has now been idle for 300 s. The search for cid(0) was never
  // run, so it still counts as searching.
  advance(300s);
  hub->tick();
  EXPECT_EQ(hub->entry_count(), 2u) << "idle entries go after 300 s; the protected ones stay";
  EXPECT_TRUE(hub->is_of_interest(cid(1)));
}

TEST_F(SourceHubTest, ATickHintsExpiredParksAndSearchesParkedObjectsOfInterestAgain) {
  hub->set_deadline(cid(1));
  park->park_not_found(cid(1));
  hub->enqueue(cid(2));
  park->park_not_found(cid(2));
  // The answer is the number of searches started: cid(1), with its deadline, gets one, while
  // cid(2), merely enqueued, does not.
  EXPECT_EQ(hub->tick(), 1u) << "a parked object of interest is searched in the background";
  run();
  EXPECT_TRUE(lookups.contains(cid(1)));
  end_lookup(cid(1));
  advance(19s);
  EXPECT_EQ(hub->tick(), 0u) << "not again within 20 s";
  advance(1s);
  EXPECT_EQ(hub->tick(), 1u);
  // Empties the list of hints, so that those checked at the end come from the last tick.
  take_hints();
  hub->set_deadline(cid(1));
  run();
  end_lookup(cid(1));
  advance(1200s);
  // The earlier deadline ran out long ago, after 300 s of the 1200 s, so it is set anew to have
  // cid(1) of interest when the tick finds its park expired.
  hub->set_deadline(cid(1));
  hub->tick();
  const auto hints = take_hints();
  ASSERT_EQ(hints.size(), 2u);
  for (const auto& hint : hints) EXPECT_EQ(requeue_reason_text(hint), "caducidad");
}

TEST_F(SourceHubTest, AWatchReportsTheReplayedProvidersAtOnceAndAnEmptyListAfterFiveSeconds) {
  const auto a = peer(), b = peer(), c = peer();
  ASSERT_EQ(hub->start_search(cid(1), false, 0s), SearchStart::Started);
  run();
  report(cid(1), a);
  report(cid(1), b);
  report(cid(1), c);
  auto [lane, reports] = p2p::unbounded_channel<ProviderReport>();
  // Three providers known at the start come in one report, not in three; the text given here is
  // carried along unchanged.
  tasks.push_back(p2p::boxed(source_watch_task(hub, cid(1), "ALL_PEERS_NOT_FOUND", false, lane)));
  run();
  auto first = reports.try_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->providers, (std::vector{a, b, c}));
  EXPECT_EQ(first->text, "ALL_PEERS_NOT_FOUND");

  const auto own = peer();
  hub->set_local_peer(own);
  ASSERT_EQ(hub->start_search(cid(2), false, 0s), SearchStart::Started);
  run();
  // The only provider is the node itself, which is skipped, so the watch waits out its 5 s and
  // then reports an empty list rather than nothing.
  report(cid(2), own);
  tasks.push_back(p2p::boxed(source_watch_task(hub, cid(2), "x", false, lane)));
  run();
  EXPECT_FALSE(reports.try_recv().has_value());
  advance(5s);
  auto second = reports.try_recv();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->providers.empty()) << "the node itself is skipped";
}

TEST(SearchSummary, ListsTheProvidersWithTheirDelaysAndTheLookupsCounts) {
  const auto a = p2p::PeerId::random();
  const std::string tail = a.to_base58().substr(a.to_base58().size() - 8);
  const std::string cid(64, 'f');
  // The summary's own 2 s is printed, not the 0 s passed last. Its true flag adds the timeout
  // mark, and the provider's delay follows its short name in milliseconds.
  EXPECT_EQ(format_dht_search_summary(cid, {{a, 1500ms}}, ProviderQuerySummary{2s, 9, 7, 2, true}, 0s),
            "[DHT] ffffffffffffffff búsqueda terminada en 2000 ms: 1 proveedor(es) [" + tail +
                "@1500] · 9 peticiones, 7 respuestas, 2 fallos · timeout");
  EXPECT_EQ(format_dht_search_summary(cid, {}, std::nullopt, 0s),
            "[DHT] ffffffffffffffff búsqueda terminada en 0 ms: 0 proveedor(es) [] · sin resumen del hilo de red");
}

}  // namespace
}  // namespace corvetail::app::downloads
