/*
 * Feeds a GroupSyncTracker the events of a group's synchronisation and checks the status it
 * derives. A sync begins with a local count, requests and replies are recorded per peer, and the
 * group ends as Synced or Empty, or as Unreachable when no peer that counts for it is connected
 * for 15 seconds. The caller passes the current instant to the time-dependent calls, so the tests
 * move through time without waiting. take_changes then reports what differs for a reader since the
 * last report.
 */
#include "core/node/group_sync_tracker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;

// The helpers dereference the status of "g" without a check, so a test must begin a sync for "g"
// before it calls them; an unknown group has no status.
class GroupSyncTrackerTest : public ::testing::Test {
 protected:
  GroupSyncCode code(SyncInstant now) { return tracker_.status("g", now)->code; }
  std::uint64_t messages(SyncInstant now) { return tracker_.status("g", now)->messages; }

  GroupSyncTracker tracker_;
  // Other instants are written as offsets from this one.
  SyncInstant t0 = SyncInstant{} + 1000s;
  p2p::PeerId peer_a = p2p::PeerId::random();
  p2p::PeerId peer_b = p2p::PeerId::random();
};

TEST_F(GroupSyncTrackerTest, OwnGroupIsDecidedAtOnce) {
  // The third argument marks the group as one's own, which needs no peer: the local count alone
  // makes it Empty at 0 and Synced at 12.
  tracker_.begin_sync("g", 0, true, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Empty);
  tracker_.begin_sync("h", 12, true, t0);
  auto status = tracker_.status("h", t0);
  EXPECT_EQ(status->code, GroupSyncCode::Synced);
  EXPECT_EQ(status->messages, 12u);
}

TEST_F(GroupSyncTrackerTest, LocalCountCoveringThePeerMakesItSynced) {
  tracker_.peer_connected(peer_a);
  tracker_.begin_sync("g", 45, false, t0);
  tracker_.request_sent("g", peer_a, false, t0);
  // A page of 10 with 40 messages at the peer and 45 here: the peer has nothing more to send, and
  // the larger count, 45, is shown.
  tracker_.page_received("g", peer_a, 10, 40, false, 45, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Synced);
  EXPECT_EQ(messages(t0), 45u);
}

TEST_F(GroupSyncTrackerTest, PeerWithMorePagesKeepsTheGroupSyncing) {
  tracker_.peer_connected(peer_a);
  tracker_.begin_sync("g", 30, false, t0);
  tracker_.request_sent("g", peer_a, false, t0);
  // The flag says that a page with anything in it means more will follow, so the 20 messages leave
  // the group Syncing until peer_finished. The count shown then is the peer's 40, larger than the
  // local 30.
  tracker_.page_received("g", peer_a, 20, 40, true, 30, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Syncing);
  tracker_.peer_finished("g", peer_a, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Synced);
  EXPECT_EQ(messages(t0), 40u);
}

TEST_F(GroupSyncTrackerTest, PageLengthDecidesWhetherMoreRemain) {
  struct Case {
    std::uint64_t page;
    bool any_page_means_more;
    bool still_syncing;
  };
  // Without the flag a page of 50 counts as full and promises another, while 49 ends the exchange.
  // With the flag any page but an empty one promises more. The peer's 100 messages exceed the
  // local 10 in each case, so the local count cannot settle the outcome.
  for (auto c : {Case{50, false, true}, Case{49, false, false}, Case{1, true, true}, Case{0, true, false}}) {
    GroupSyncTracker tracker;
    tracker.peer_connected(peer_a);
    tracker.begin_sync("g", 0, false, t0);
    tracker.request_sent("g", peer_a, false, t0);
    tracker.page_received("g", peer_a, c.page, 100, c.any_page_means_more, 10, t0);
    EXPECT_EQ(tracker.status("g", t0)->code == GroupSyncCode::Syncing, c.still_syncing) << c.page;
  }
}

TEST_F(GroupSyncTrackerTest, EmptyOnlyAfterEveryPeerAnsweredConclusively) {
  tracker_.peer_connected(peer_a);
  tracker_.peer_connected(peer_b);
  tracker_.begin_sync("g", 0, false, t0);
  tracker_.request_sent("g", peer_a, false, t0);
  tracker_.reply_received("g", peer_a, 0, 0, 0, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Syncing);  // peer_b has not answered
  // This request has its flag set, unlike the one to peer_a. Its reply carries -5 and still counts
  // as conclusive, so both connected peers have now answered and the group is Empty.
  tracker_.request_sent("g", peer_b, true, t0);
  tracker_.reply_received("g", peer_b, 0, -5, 0, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Empty);
}

TEST_F(GroupSyncTrackerTest, InconclusiveAnswersNeverProveEmptiness) {
  tracker_.peer_connected(peer_a);
  tracker_.begin_sync("g", 0, false, t0);
  // The same flag answered with 0 instead of a negative number proves nothing, so the group stays
  // Syncing although its one peer has replied.
  tracker_.request_sent("g", peer_a, true, t0);
  tracker_.reply_received("g", peer_a, 0, 0, 0, t0);
  EXPECT_EQ(code(t0), GroupSyncCode::Syncing);
}

TEST_F(GroupSyncTrackerTest, SyncedGroupStaysSyncedAndKeepsTheLargerCount) {
  tracker_.begin_sync("g", 12, true, t0);
  tracker_.set_local_count("g", 20);
  EXPECT_EQ(messages(t0), 20u);
  // A lower local count neither reduces the number shown nor takes the group out of Synced.
  tracker_.set_local_count("g", 5);
  EXPECT_EQ(code(t0), GroupSyncCode::Synced);
  EXPECT_EQ(messages(t0), 20u);
  EXPECT_FALSE(tracker_.set_local_count("unknown", 5));
  EXPECT_FALSE(tracker_.status("unknown", t0));
}

TEST_F(GroupSyncTrackerTest, WithoutSyncPeersAGroupTurnsUnreachableAfterTheQuietPeriod) {
  tracker_.begin_sync("g", 0, false, t0);
  // The deadline is when the status will change by time alone. It is inclusive: at 14 s the group
  // is still Syncing, at 15 s already Unreachable, and then no deadline remains.
  EXPECT_EQ(tracker_.next_deadline(t0), t0 + 15s);
  EXPECT_EQ(code(t0 + 14s), GroupSyncCode::Syncing);
  EXPECT_EQ(code(t0 + 15s), GroupSyncCode::Unreachable);
  EXPECT_EQ(tracker_.next_deadline(t0 + 15s), std::nullopt);

  // No new begin_sync is needed: a connecting peer brings the group back to Syncing and removes
  // the deadline.
  tracker_.peer_connected(peer_a);
  EXPECT_EQ(code(t0 + 16s), GroupSyncCode::Syncing);
  EXPECT_EQ(tracker_.next_deadline(t0 + 16s), std::nullopt);
  // The quiet period counts from the disconnection, not from the start of the sync: 25 + 15 = 40.
  tracker_.peer_disconnected(peer_a, t0 + 25s);
  EXPECT_EQ(code(t0 + 39s), GroupSyncCode::Syncing);
  EXPECT_EQ(code(t0 + 40s), GroupSyncCode::Unreachable);
}

// A sync peer counts for the groups it holds alone: a stranger connected leaves a group
// "unreachable", one holder connected keeps only its own group from it.
TEST_F(GroupSyncTrackerTest, EachGroupCountsOnlyTheSyncPeersThatHoldIt) {
  const auto stranger = p2p::PeerId::random();
  // The transparent comparator lets the predicate below look up a string_view directly.
  const std::map<std::string, std::set<p2p::PeerId>, std::less<>> holders = {{"a", {peer_a}}, {"b", {peer_b}}};
  struct Case {
    const char* name;
    std::vector<p2p::PeerId> connected;
    GroupSyncCode a;
    GroupSyncCode b;
  };
  const auto U = GroupSyncCode::Unreachable, S = GroupSyncCode::Syncing;
  const std::vector<Case> cases = {
      {"nobody", {}, U, U},
      {"a stranger", {stranger}, U, U},
      {"a's holder", {peer_a}, S, U},
      {"a stranger and b's holder", {stranger, peer_b}, U, S},
      {"both holders", {peer_a, peer_b}, S, S},
  };
  // The result must not depend on whether the peers were connected before the sync began or after
  // it.
  for (bool connected_first : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (connected_first ? ", connected before the sync starts" : ""));
      GroupSyncTracker tracker;
      tracker.hold_by([&](std::string_view id, const p2p::PeerId& peer) {
        const auto found = holders.find(id);
        return found != holders.end() && found->second.contains(peer);
      }, t0);
      if (connected_first) {
        for (const auto& peer : c.connected) tracker.peer_connected(peer);
      }
      tracker.begin_sync("a", 0, false, t0);
      tracker.begin_sync("b", 0, false, t0);
      if (!connected_first) {
        for (const auto& peer : c.connected) tracker.peer_connected(peer);
      }
      // 15 s is the first instant at which a group without a holder differs from one that has one;
      // any earlier both would read Syncing. The codes are compared as text to make a failure
      // readable.
      EXPECT_EQ(group_sync_code_text(tracker.status("a", t0 + 15s)->code), group_sync_code_text(c.a));
      EXPECT_EQ(group_sync_code_text(tracker.status("b", t0 + 15s)->code), group_sync_code_text(c.b));
    }
  }
}

// Who holds a group can change while the peer stays connected (it proved the key, its
// certificate named a member's account): a recheck follows, and a group that loses its last
// holder so starts its quiet period then, as when that holder disconnects. A peer that holds
// nothing of a group keeps nothing of it from "empty" either. A synced group is not asked about.
TEST_F(GroupSyncTrackerTest, ARecheckFollowsWhoHoldsAGroupWhileItsPeersStayConnected) {
  std::set<p2p::PeerId> holding;
  int synced_asked = 0;
  tracker_.hold_by([&](std::string_view id, const p2p::PeerId& peer) {
    // Adds 1 when the question is about "s" and 0 otherwise.
    synced_asked += id == "s";
    return holding.contains(peer);
  }, t0);
  tracker_.peer_connected(peer_a);
  tracker_.peer_connected(peer_b);
  tracker_.begin_sync("g", 0, false, t0);
  tracker_.begin_sync("s", 3, true, t0);
  // Two peers are connected, but neither holds "g", so it runs out its quiet period as if alone.
  EXPECT_EQ(code(t0 + 15s), GroupSyncCode::Unreachable);
  // Questions asked while the groups were being set up do not count; the final check covers what
  // comes after this point.
  synced_asked = 0;
  EXPECT_FALSE(tracker_.recheck_holders(t0 + 16s)) << "nothing changed";

  // The predicate sees this set by reference, but the tracker takes the change into account at the
  // recheck.
  holding.insert(peer_a);
  EXPECT_TRUE(tracker_.recheck_holders(t0 + 20s));
  EXPECT_EQ(code(t0 + 20s), GroupSyncCode::Syncing);
  EXPECT_EQ(tracker_.next_deadline(t0 + 20s), std::nullopt);
  holding.clear();
  // The last holder is lost at 30 s, so the group turns Unreachable at 30 + 15 = 45 s with both
  // peers still connected.
  EXPECT_TRUE(tracker_.recheck_holders(t0 + 30s));
  EXPECT_EQ(code(t0 + 44s), GroupSyncCode::Syncing);
  EXPECT_EQ(code(t0 + 45s), GroupSyncCode::Unreachable);

  holding.insert(peer_a);
  tracker_.recheck_holders(t0 + 50s);
  tracker_.request_sent("g", peer_a, false, t0 + 50s);
  tracker_.reply_received("g", peer_a, 0, 0, 0, t0 + 50s);
  EXPECT_EQ(code(t0 + 50s), GroupSyncCode::Empty) << "peer_b, connected, holds none of it and never answered";
  EXPECT_EQ(synced_asked, 0) << "the synced group's holders were asked at a recheck";
}

TEST_F(GroupSyncTrackerTest, TakeChangesReportsEachVisibleChangeOnce) {
  tracker_.begin_sync("b", 3, true, t0);
  tracker_.begin_sync("a", 0, false, t0);
  auto first = tracker_.take_changes(t0);
  // The list is ordered by group id, not by the order in which the syncs began: "b" started first
  // and comes second.
  std::vector<GroupSyncChange> expected = {{"a", GroupSyncCode::Syncing, 0, false},
                                           {"b", GroupSyncCode::Synced, 3, false}};
  EXPECT_EQ(first, expected);
  // Read after the first report, to show that an empty report leaves the revision where it was.
  auto rev = tracker_.rev();
  EXPECT_TRUE(tracker_.take_changes(t0).empty());
  EXPECT_EQ(tracker_.rev(), rev);

  tracker_.set_local_count("a", 7);  // messages of a syncing group are not a change
  EXPECT_TRUE(tracker_.take_changes(t0).empty());
  tracker_.set_local_count("b", 9);
  // Filling is part of the visible state, so "a" is reported now and carries along the count of 7
  // that was not worth a report by itself.
  tracker_.set_filling("a", true, t0);
  expected = {{"a", GroupSyncCode::Syncing, 7, true}, {"b", GroupSyncCode::Synced, 9, false}};
  EXPECT_EQ(tracker_.take_changes(t0), expected);
  // No event happened in between; asking at a later instant is enough to bring out a change caused
  // by time.
  EXPECT_EQ(tracker_.take_changes(t0 + 15s).front().code, GroupSyncCode::Unreachable);
}

// A sync start drops the view to "syncing" and the reader that entered the group reads it; an
// answer that brings the view back to the one last reported must still be reported, or that
// reader keeps "syncing" for good. Whether a report ran between the start and the answer is the
// race a slow machine loses.
TEST_F(GroupSyncTrackerTest, ASyncStartIsReportedAgainEvenWhenItEndsWhereItBegan) {
  for (bool reported_in_between : {false, true}) {
    GroupSyncTracker tracker;
    tracker.peer_connected(peer_a);
    tracker.begin_sync("g", 2, false, t0);
    tracker.request_sent("g", peer_a, false, t0);
    tracker.reply_received("g", peer_a, 0, 2, 2, t0);
    // Makes Synced with 2 messages the last view reported, the same one the second sync will end
    // in.
    ASSERT_EQ(tracker.take_changes(t0).size(), 1u);

    tracker.begin_sync("g", 2, false, t0 + 2s);
    tracker.request_sent("g", peer_a, false, t0 + 2s);
    EXPECT_EQ(tracker.status("g", t0 + 2s)->code, GroupSyncCode::Syncing);
    if (reported_in_between) {
      EXPECT_EQ(tracker.take_changes(t0 + 2s).front().code, GroupSyncCode::Syncing);
    }
    // Without a report in between, the view is again equal to the last one reported, so comparing
    // the two would yield nothing. The sync start itself has to leave the group due for a report.
    tracker.reply_received("g", peer_a, 0, 2, 2, t0 + 2s);
    std::vector<GroupSyncChange> expected = {{"g", GroupSyncCode::Synced, 2, false}};
    EXPECT_EQ(tracker.take_changes(t0 + 2s), expected) << reported_in_between;
  }
}

TEST_F(GroupSyncTrackerTest, NoOpsLeaveTheRevisionAlone) {
  // Switching filling off for a group never seen must not create it.
  tracker_.set_filling("g", false, t0);
  EXPECT_EQ(tracker_.rev(), 0u);
  EXPECT_FALSE(tracker_.status("g", t0));
  tracker_.peer_connected(peer_a);
  auto rev = tracker_.rev();
  // Connecting a peer twice, or disconnecting one that was not connected, changes nothing and so
  // keeps the revision.
  tracker_.peer_connected(peer_a);
  tracker_.peer_disconnected(peer_b, t0);
  EXPECT_EQ(tracker_.rev(), rev);
  EXPECT_EQ(tracker_.connected_peers(), std::vector<p2p::PeerId>{peer_a});
}

TEST_F(GroupSyncTrackerTest, StatusCountsSourcesAndTheRecordSaturates) {
  tracker_.peer_connected(peer_a);
  tracker_.begin_sync("g", 0, false, t0);
  tracker_.request_sent("g", peer_a, false, t0);
  // peer_b is not connected, yet a request to it counts as a source asked.
  tracker_.request_sent("g", peer_b, false, t0);
  tracker_.reply_received("g", peer_a, 10, 10, 0, t0);
  auto status = tracker_.status("g", t0);
  EXPECT_EQ(status->sources_asked, 2u);
  EXPECT_EQ(status->sources_answered, 1u);

  // Both large numbers exceed the 32-bit fields of the record and stop at 4,294,967,295; wrapped
  // around, 5,000,000,000 would show as 705,032,704.
  GroupSyncStatus big{GroupSyncCode::Synced, 5'000'000'000, 6'000'000'000, 1, 1, true};
  auto record = group_sync_state("g", big);
  EXPECT_EQ(record.state, "synced");
  EXPECT_EQ(record.messages, 4'294'967'295u);
  EXPECT_EQ(record.rev, 4'294'967'295u);
  // A group without a status is presented as "syncing", with the other fields at their defaults.
  EXPECT_EQ(group_sync_state("x", std::nullopt), (GroupSyncState{"x", "syncing"}));
}

}  // namespace
}  // namespace corvetail::core
