// The query table on its own: queries end on their own lookup or on their time-out, which is
// tested only when the lookup has nobody to ask, and the printed forms of query results.
#include <gtest/gtest.h>

#include "p2p/protocols/kad/kad_event.hpp"
#include "p2p/protocols/kad/memory_store.hpp"
#include "p2p/protocols/kad/query.hpp"

namespace corvetail::p2p::kad {
namespace {

using namespace std::chrono_literals;

// An hour past a default Instant, so a time set from it cannot be mistaken for a field that was
// left unset.
const Instant kQueryStart = Instant{} + 1h;

TEST(KadQueryTable, AQueryWithoutPeersFinishesOnItsFirstPoll) {
  QueryTable table(QuerySettings{});
  // An empty table is Idle, not Waiting; Waiting is for queries that still have an answer to come.
  EXPECT_EQ(table.poll(kQueryStart).kind, QueryTableEvent::Kind::Idle);
  const QueryId id = table.add_closest(KeyHash{}, {}, query_kind::GetClosestPeers{Bytes{1}, ProgressStep::first()});
  // With no peers to start from, the lookup is over as soon as it is polled. The table hands the
  // query over in the event and no longer holds it, hence the size of 0 below.
  auto event = table.poll(kQueryStart);
  ASSERT_EQ(event.kind, QueryTableEvent::Kind::Finished);
  EXPECT_EQ(event.removed->id(), id);
  EXPECT_EQ(event.removed->stats().requests, 0u);
  EXPECT_EQ(table.size(), 0u);
}

// The sixty seconds run from the first poll, since continue_fixed is given no time. The limit
// itself counts as late: 59 s is still Waiting, 60 s is TimedOut.
TEST(KadQueryTable, AQueryWaitingOnAnAnswerTimesOutSixtySecondsAfterItsFirstPoll) {
  QueryTable table(QuerySettings{});
  const auto peer = kbucket_key_of_peer(PeerId::random());
  table.continue_fixed(QueryId{9}, {peer.source},
                       query_kind::PutRecord{Record{}, 1, query_kind::PutStore{}, query_kind::PutReason::Publish});
  auto asked = table.poll(kQueryStart);
  ASSERT_EQ(asked.kind, QueryTableEvent::Kind::Request);
  EXPECT_EQ(asked.peer, peer.source);
  // The kind of request follows from the query's own info, so the peer passed here can be a random
  // one.
  EXPECT_TRUE(std::holds_alternative<handler_in::PutRecord>(asked.query->to_request(PeerId::random())));
  EXPECT_EQ(table.poll(kQueryStart + 59s).kind, QueryTableEvent::Kind::Waiting);
  auto timed_out = table.poll(kQueryStart + 60s);
  ASSERT_EQ(timed_out.kind, QueryTableEvent::Kind::TimedOut);
  EXPECT_EQ(timed_out.removed->stats().end, kQueryStart + 60s);
}

TEST(KadQueryTable, AnswersFromPeersNotAwaitedAreNotCounted) {
  QueryTable table(QuerySettings{});
  const auto peer = kbucket_key_of_peer(PeerId::random());
  const QueryId id = table.add_closest(peer.hash, {peer}, query_kind::GetProviders{Bytes{2}, 0, ProgressStep::first()});
  ASSERT_EQ(table.poll(kQueryStart).kind, QueryTableEvent::Kind::Request);
  Query* query = table.get(id);
  // The stranger answers first: had it been counted, the success count below would be 2 instead of
  // 1.
  EXPECT_FALSE(query->on_success(PeerId::random(), {}));
  EXPECT_TRUE(query->on_success(peer.source, {}));
  EXPECT_EQ(query->stats().success, 1u);
  EXPECT_EQ(query->stats().num_pending(), 0u);
}

TEST(KadQueryResults, DebugForms) {
  const PeerId peer = PeerId::random();
  EXPECT_EQ((PutRecordOk{Bytes{'k'}}.debug()), "PutRecordOk { key: k }");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((PutRecordError{PutRecordError::Kind::QuorumFailed, Bytes{'k'}, {peer}, 3}.debug()),
            "QuorumFailed { key: k, success: [" + peer.to_base58() + "], quorum: 3 }");
  EXPECT_EQ((PutRecordError{PutRecordError::Kind::Timeout, Bytes{'k'}, {}, 20}.debug()),
            "Timeout { key: k, success: [], quorum: 20 }");
  EXPECT_EQ(HandlerQueryErr::unexpected_message().debug(), "UnexpectedMessage");
  EXPECT_EQ(record_store_error_name(RecordStoreError::NotAdmitted), "NotAdmitted");
}

}  // namespace
}  // namespace corvetail::p2p::kad
