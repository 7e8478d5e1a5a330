// How a failed history request of the node's own is settled: asked again, or given up and its
// owner told. One table over owner kind, re-asks so far, a lost connection and a remaining one.
#include <gtest/gtest.h>

#include "app/swarm_task/connection_lost.hpp"
#include "app/swarm_task/history/history_pending.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Kind = HistoryFailureVerdict::Kind;
using Failure = p2p::request_response::OutboundFailure;

// A plain tag for the table's cases. The real owner, which may hold a reply channel, is built
// afresh for each case.
enum class Owner { Run, Saver, Reply };

// For Reply the receiving half of the channel is dropped at once, as no case reads an answer from
// it. What matters to the verdict is which kind of owner the entry has.
HistoryOwner owner_of(Owner owner) {
  if (owner == Owner::Run) return RunRequest{5};
  if (owner == Owner::Saver) return command::HistoryRoute{command::HistoryToSaver{}};
  return command::HistoryRoute{command::HistoryToReply{p2p::oneshot<HistoryAnswer>().first}};
}

// A page is asked again only if its connection was lost, the peer still has another one, its owner
// is a run or the saver, and fewer than two re-asks were made. The attempt number counts the first
// ask too: with 0 re-asks so far the next is attempt 2, with 1 it is attempt 3, and with 2 the
// page is given up and the attempt is 0.
TEST(HistoryPendingTable, FailureRules) {
  struct Case {
    const char* name;
    Owner owner;
    std::uint32_t reasks;
    bool lost;
    bool connected;
    Kind expected;
    std::uint32_t attempt;
  };
  const Case cases[] = {
      {"backfill page lost, peer still there: try 2", Owner::Saver, 0, true, true, Kind::ReAsked, 2},
      {"second loss: try 3", Owner::Saver, 1, true, true, Kind::ReAsked, 3},
      {"third loss: given up", Owner::Saver, 2, true, true, Kind::GivenUp, 0},
      {"a run's page is a backfill page", Owner::Run, 0, true, true, Kind::ReAsked, 2},
      {"no connection left: given up at once", Owner::Run, 0, true, false, Kind::GivenUp, 0},
      {"not a lost connection: given up", Owner::Saver, 0, false, true, Kind::GivenUp, 0},
      {"a waiting command is never re-asked", Owner::Reply, 0, true, true, Kind::GivenUp, 0},
  };
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryPendingTable table;
    table.file(9, PendingHistory{owner_of(c.owner), peer, "g", 120, c.reasks, std::nullopt});
    auto verdict = table.settle_failure(9, c.lost, c.connected);
    EXPECT_EQ(verdict.kind, c.expected);
    EXPECT_EQ(verdict.attempt, c.attempt);
    // The entry comes back with either verdict, since the caller needs its owner and page to ask
    // again or to tell the owner.
    ASSERT_TRUE(verdict.entry);
    EXPECT_EQ(verdict.entry->after_ts, 120) << "the same page is asked again";
    // The count goes up in the returned entry only when it is asked again: 1 becomes 2 for attempt
    // 3, while a page given up at 2 stays at 2.
    EXPECT_EQ(verdict.entry->reasks, c.reasks + (c.expected == Kind::ReAsked ? 1u : 0u));
    EXPECT_TRUE(table.empty()) << "the entry leaves the table either way";
    // Settling took the entry out, so a second failure for the same id finds nothing and cannot
    // tell the owner twice.
    EXPECT_EQ(table.settle_failure(9, c.lost, c.connected).kind, Kind::NothingPending);
  }
}

// The table above takes the loss as a given flag; here a failure is sorted into lost or not. Being
// an I/O error is not enough: TimedOut is one and does not count, and neither does the request's
// own Timeout.
TEST(HistoryPendingTable, ConnectionLossIsTheClosedConnectionOrAnIoErrorOfALink) {
  struct Case {
    Failure failure;
    bool lost;
  };
  const Case cases[] = {
      {{Failure::Kind::ConnectionClosed, std::nullopt}, true},
      {Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionReset)), true},
      {Failure::io(p2p::IoError(p2p::IoErrorKind::ConnectionAborted)), true},
      {Failure::io(p2p::IoError(p2p::IoErrorKind::NotConnected)), true},
      {Failure::io(p2p::IoError(p2p::IoErrorKind::BrokenPipe)), true},
      {Failure::io(p2p::IoError(p2p::IoErrorKind::TimedOut)), false},
      {{Failure::Kind::Timeout, std::nullopt}, false},
      {{Failure::Kind::DialFailure, std::nullopt}, false},
      {{Failure::Kind::UnsupportedProtocols, std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_connection_lost(c.failure), c.lost) << c.failure.debug();
}

// An entry is dropped only if its owner is a run and its group matches. Entry 2 shares the group
// but belongs to the saver, and entry 3 belongs to a run of another group.
TEST(HistoryPendingTable, AnEndedRunTakesOnlyItsOwnRequests) {
  const auto peer = p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key());
  HistoryPendingTable table;
  table.file(1, PendingHistory{RunRequest{1}, peer, "g", 0, 0, std::nullopt});
  table.file(2, PendingHistory{command::HistoryRoute{command::HistoryToSaver{}}, peer, "g", 0, 0, std::nullopt});
  table.file(3, PendingHistory{RunRequest{2}, peer, "h", 0, 0, std::nullopt});
  table.forget_runs_of("g");
  // Two entries left with 1 gone means that 2 and 3 both stayed.
  EXPECT_EQ(table.entries().size(), 2u);
  EXPECT_FALSE(table.entries().contains(1));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
