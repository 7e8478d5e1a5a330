// The entry step of an on-demand fetch, as a table over origin, disk, park, verification, the
// metered flag, the user's stop and the fetches in flight; then the gesture list and the burst
// decision.
#include <gtest/gtest.h>

#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "tests/app/commands/media/media_fetch_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::media_id;

// Calls the entry step directly and reads its answer as one of two alternatives: a plan for a
// task, or a code that says why none is planned. No test of this class runs the plan, so a cid
// with a plan stays in records().on_demand_in_flight after the call. The tests therefore take a
// new cid for each case or clear that set, and one of them uses the leftover mark to get a second
// fetch turned away.
class OnDemandEntryTest : public testing::MediaFetchTest {
 protected:
  // The author comes last here, after the origin, so that the calls without an author can leave it
  // out.
  OnDemandOutcome start(const std::string& cid, FetchOrigin origin, std::optional<std::string> author = std::nullopt) {
    return start_fetch_on_demand(context, account(), cid, author, origin);
  }
  static bool spawns(const OnDemandOutcome& outcome) { return std::holds_alternative<FetchOnDemandPlan>(outcome); }
  // An empty result stands for a plan, so one comparison with the expected code checks both which
  // alternative came back and which reason it gives.
  static std::optional<OnDemandEarly> early(const OnDemandOutcome& outcome) {
    if (const auto* code = std::get_if<OnDemandEarly>(&outcome)) return *code;
    return std::nullopt;
  }
};

TEST_F(OnDemandEntryTest, EachSituationGivesItsOutcome) {
  enum class Park { None, NotFound, Transient };
  // The rows fill this struct by position. Neighbouring fields are bools, so a field added or
  // moved in the middle can still compile while the rows mean something else; new fields belong at
  // the end, with a default.
  struct Case {
    const char* name;
    FetchOrigin origin;
    bool on_disk = false;
    bool metered = false;
    bool verifying = false;
    Park park = Park::None;
    std::optional<OnDemandEarly> outcome;  // none: a task is planned
    // Whether a not-found park is still there after the call: a refused origin leaves it, a user's
    // gesture lifts it.
    bool still_parked = false;
    bool stopped = false;  // the user stopped its download
  };
  // The first row also fixes the order of the checks: hover on a metered network would be refused,
  // but the object on disk is looked at first. The park rows differ by kind as well as by origin:
  // a batch is held back by a not-found park and goes ahead after a transient one.
  const Case cases[] = {
      {"on disk, even automatic on a metered network", FetchOrigin::Hover, true, true, false, Park::None,
       OnDemandEarly::OnDisk},
      {"automatic on a metered network", FetchOrigin::Hover, false, true, false, Park::None,
       OnDemandEarly::MeteredAutomatic},
      {"a gesture on a metered network", FetchOrigin::User, false, true, false, Park::None, std::nullopt},
      {"being verified", FetchOrigin::User, false, false, true, Park::None, OnDemandEarly::Verifying},
      {"parked, automatic", FetchOrigin::Auto, false, false, false, Park::NotFound, OnDemandEarly::ParkedNegative, true},
      {"parked, the user", FetchOrigin::User, false, false, false, Park::NotFound, std::nullopt, false},
      {"parked not found, a batch", FetchOrigin::Batch, false, false, false, Park::NotFound,
       OnDemandEarly::ParkedNegative, true},
      {"parked transiently, a batch", FetchOrigin::Batch, false, false, false, Park::Transient, std::nullopt, false},
      {"parked transiently, a rescue", FetchOrigin::Rescue, false, false, false, Park::Transient, std::nullopt, false},
      {"stopped by the user, a tile without a thumbnail", FetchOrigin::Thumb, false, false, false, Park::None,
       OnDemandEarly::LeftForUser, false, true},
      {"stopped by the user, who opens it", FetchOrigin::User, false, false, false, Park::None, std::nullopt, false,
       true},
  };
  // Each row gets its own cid, so parks, marks and in-flight entries of one row cannot reach the
  // next. The fourth row, the one being verified, gets 'd', which the check after the loop relies
  // on.
  char tag = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cid = media_id(tag++);
    if (c.on_disk) put_on_disk(cid);
    // Stored for every row, not only when true: the flag is shared by the whole test, and the
    // second row's value would otherwise hold for all the later ones.
    records().metered.store(c.metered);
    if (c.verifying) state.verifying_media->insert(cid);
    if (c.park == Park::NotFound) state.downloads->park->park_not_found(cid);
    if (c.park == Park::Transient) state.downloads->park->park_transient(cid);
    if (c.stopped) state.downloads->lanes.kept_from_background->keep({cid}, core::KeptCause::Stopped, context.now(), 0);
    const auto outcome = start(cid, c.origin);
    EXPECT_EQ(early(outcome), c.outcome);
    EXPECT_EQ(state.downloads->park->is_parked_not_found(cid), c.still_parked);
    // The entry step itself sets the in-flight mark, before any task has run; a refusal must not
    // leave one, or the next request for that cid would be turned away.
    EXPECT_EQ(records().on_demand_in_flight.contains(cid), !c.outcome.has_value()) << "in flight only with a task";
    const auto ready = events->payloads("media-ready");
    // Payloads are JSON text, hence the added quotes. Counting this row's cid keeps the
    // announcements of other rows out of the result.
    EXPECT_EQ(std::count(ready.begin(), ready.end(), "\"" + cid + "\""), c.on_disk ? 1 : 0);
  }
  records().metered.store(false);
  // Verifying plans no task and yet hands the cid on. The rows with a plan hand over nothing here,
  // because that is left to their task.
  EXPECT_EQ(handed(), std::vector<std::string>{"express " + media_id('d')}) << "only the verifying one, to the express lane";
}

TEST_F(OnDemandEntryTest, AnAutomaticOriginOnAMeteredNetworkChangesNothing) {
  const std::string cid = media_id('a');
  state.downloads->abandoned->mark_abandoned(cid);
  state.downloads->head_starts->head_start_request(cid);
  records().metered.store(true);
  // The metered refusal has to come before the steps that clear the abandoned mark and take back
  // the head start, otherwise a mere thumbnail request would undo both without fetching anything.
  EXPECT_EQ(early(start(cid, FetchOrigin::Thumb)), OnDemandEarly::MeteredAutomatic);
  EXPECT_TRUE(state.downloads->abandoned->is_recently_abandoned(cid));
  EXPECT_TRUE(state.downloads->head_starts->head_start_contains(cid));
  // Same cid and same metered flag, only the origin differs. A plan here also shows that the
  // refused call left no in-flight mark, which would have given AlreadyInFlight.
  EXPECT_TRUE(spawns(start(cid, FetchOrigin::User)));
  EXPECT_FALSE(state.downloads->abandoned->is_recently_abandoned(cid)) << "a gesture clears the mark";
  EXPECT_FALSE(state.downloads->head_starts->head_start_contains(cid)) << "the head start gave way";
}

TEST_F(OnDemandEntryTest, ASecondFetchOfOneObjectIsNotLaunchedButStillCountsAsAGesture) {
  const std::string cid = media_id('a');
  EXPECT_TRUE(spawns(start(cid, FetchOrigin::User)));
  // Without this step both gestures would carry the same time and the last check could not tell a
  // refreshed entry from the first one. The single entry shows that a repeated cid replaces its
  // old gesture.
  timers->advance(std::chrono::seconds(10));
  EXPECT_EQ(early(start(cid, FetchOrigin::User)), OnDemandEarly::AlreadyInFlight);
  const auto gestures = records().gestures.entries();
  ASSERT_EQ(gestures.size(), 1u);
  EXPECT_EQ(gestures[0].second, timers->now()) << "the gesture was refreshed";
}

TEST_F(OnDemandEntryTest, OnlyTheUsersFirstFetchWithTheirPlayerIdleStartsABurst) {
  struct Case {
    const char* name;
    FetchOrigin origin;
    bool other_in_flight;
    // Seconds between the player's last note and the fetch; none means that the row makes no note
    // of its own.
    std::optional<int> player_active_ago;  // seconds
    bool first_of_burst;
  };
  // The limit is 15 s and is exclusive: at 14 s the player still counts as active, at exactly 15 s
  // it is idle.
  const Case cases[] = {
      {"nothing else running", FetchOrigin::User, false, std::nullopt, true},
      {"another fetch running", FetchOrigin::User, true, std::nullopt, false},
      {"the player active 14 s ago", FetchOrigin::User, false, 14, false},
      {"the player active 15 s ago", FetchOrigin::User, false, 15, true},
      {"not the user", FetchOrigin::Rescue, false, std::nullopt, false},
  };
  char tag = 'a';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row leaves its cid in flight, since no task runs to remove it. Without the clearing,
    // each row after the first would count as having another fetch running.
    records().on_demand_in_flight.locked([](auto& cids) { cids.clear(); });
    const std::string cid = media_id(tag++);
    // 'z' lies outside the tags 'a' to 'e' of the rows, so this fetch is for another object and is
    // not taken for a repeat.
    if (c.other_in_flight) {
      ASSERT_TRUE(spawns(start(media_id('z'), FetchOrigin::User)));
    }
    if (c.player_active_ago) {
      // Noted first and the clock moved afterwards, so the age is exact whatever earlier rows did
      // to the clock. The last row comes after the 15 s one, so the player is idle there and only
      // the origin decides.
      records().player.note(cid, timers->now());
      timers->advance(std::chrono::seconds(*c.player_active_ago));
    }
    const auto outcome = start(cid, c.origin);
    ASSERT_TRUE(spawns(outcome));
    EXPECT_EQ(std::get<FetchOnDemandPlan>(outcome).first_of_burst, c.first_of_burst);
    // is_user follows the origin alone: the rows with another fetch or a busy player are still the
    // user's, though they start no burst.
    EXPECT_EQ(std::get<FetchOnDemandPlan>(outcome).is_user, c.origin == FetchOrigin::User);
  }
}

TEST_F(OnDemandEntryTest, NineGesturesKeepTheLastEightAndAnOwnAuthorIsNoHint) {
  // Nine fetches, 'a' to 'i', for eight places: the oldest, 'a', drops out, which leaves 'b' at
  // the front and 'i' at the back.
  for (char tag = 'a'; tag < 'a' + 9; ++tag) start(media_id(tag), FetchOrigin::User);
  const auto gestures = records().gestures.entries();
  ASSERT_EQ(gestures.size(), 8u);
  EXPECT_EQ(gestures.front().first, media_id('b'));
  EXPECT_EQ(gestures.back().first, media_id('i'));

  const auto other = p2p::PeerId::random();
  // Only the id of another peer becomes a hint. Text that does not parse is dropped without
  // failing the fetch, and so is the account's own id, since asking oneself brings nothing.
  const struct {
    std::optional<std::string> author;
    std::optional<p2p::PeerId> hint;
  } authors[] = {{std::nullopt, std::nullopt}, {"", std::nullopt}, {"not a peer", std::nullopt},
                 {own.to_base58(), std::nullopt}, {other.to_base58(), other}};
  // Starts past 'i' because the nine cids above are still in flight; reusing one would give
  // AlreadyInFlight and no plan to read the author from.
  char tag = 'p';
  for (const auto& a : authors) {
    const auto outcome = start(media_id(tag++), FetchOrigin::User, a.author);
    ASSERT_TRUE(spawns(outcome));
    EXPECT_EQ(std::get<FetchOnDemandPlan>(outcome).author, a.hint) << a.author.value_or("(none)");
  }
}

// The match is case-sensitive, and a missing or unknown word falls back to User, the origin that
// metering and parks do not hold back. A misspelt automatic origin is therefore treated as a
// gesture.
TEST(FetchOriginTest, OnlyTheExactWordsNameAnOrigin) {
  EXPECT_EQ(fetch_origin_from_text(std::nullopt), FetchOrigin::User);
  EXPECT_EQ(fetch_origin_from_text("auto"), FetchOrigin::Auto);
  EXPECT_EQ(fetch_origin_from_text("Auto"), FetchOrigin::User);
  EXPECT_EQ(fetch_origin_from_text("thumb"), FetchOrigin::Thumb);
  EXPECT_EQ(fetch_origin_from_text("hover"), FetchOrigin::Hover);
  EXPECT_EQ(fetch_origin_from_text("batch"), FetchOrigin::Batch);
  EXPECT_EQ(fetch_origin_from_text("rescue"), FetchOrigin::Rescue);
  EXPECT_EQ(fetch_origin_from_text("user"), FetchOrigin::User);
}

TEST(OnDemandCheckpointsTest, TheScheduleJoinsTheBasePointsAndTheRetries) {
  const auto unmetered = on_demand_checkpoints(false);
  const auto metered = on_demand_checkpoints(true);
  // Each point is a second and whether the request is sent again there. The base points 6, 11, 16
  // and then every ten seconds up to 66 make eight; the retries at 0, 3 and 8 bring them to
  // eleven, merged in rising order.
  const std::vector<Checkpoint> expected_unmetered = {{0, true},   {3, true},   {6, false},  {8, true},
                                                      {11, false}, {16, false}, {26, false}, {36, false},
                                                      {46, false}, {56, false}, {66, false}};
  EXPECT_EQ(unmetered, expected_unmetered);
  // One point fewer than unmetered: the retry at 8 s is left out, so 11 follows directly after 6.
  ASSERT_EQ(metered.size(), 10u);
  EXPECT_EQ(metered[1], (Checkpoint{3, true}));
  EXPECT_EQ(metered[2], (Checkpoint{6, false}));
  EXPECT_EQ(metered[3], (Checkpoint{11, false}));
}

}  // namespace
}  // namespace corvetail::app
