// The replica query's answers reaching their waiting command, and the smart pin's fan-out to
// the Nerve nodes connected now, over real request-response members.
#include "app/swarm_task/discovery/archive_exchanges.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using p2p::request_response::ProtocolSupport;

template <class Member>
Member member_for(const char* protocol) {
  return Member({}, {{p2p::StreamProtocol::try_from_owned(protocol).value(), ProtocolSupport::Full}}, {},
                std::make_shared<p2p::ManualTimerSource>());
}

template <class T>
std::optional<T> received(p2p::OneshotReceiver<T>& receiver) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = receiver.poll(cx);
  EXPECT_TRUE(polled.is_ready());
  return polled.is_ready() ? polled.take() : std::nullopt;
}

TEST(SmartPin, EachPinGoesToEveryConnectedNerveOnly) {
  auto member = member_for<core::PinRequestBehaviour>("/crvt3/pin-request/1.0.0");
  const auto n1 = p2p::PeerId::random();
  const auto n2 = p2p::PeerId::random();
  const auto away = p2p::PeerId::random();
  SharedPeerSet nerves;
  nerves.insert(n1);
  nerves.insert(n2);
  nerves.insert(away);
  const std::vector<p2p::PeerId> connected = {n1, p2p::PeerId::random(), n2};
  const command::SmartPin pins{{{"cid-1", 0}, {"cid-2", 1}, {"cid-3", 4}}};

  p2p::testing::LogCapture log;
  EXPECT_EQ(send_smart_pins(pins, member, nerves, connected), 6u);
  EXPECT_EQ(log.lines_with("[SMART-PIN] nerve_peer_ids=3, connected_peers=3").size(), 1u);
  EXPECT_EQ(log.lines_with("[SMART-PIN] Sent 6 pin requests (3 CIDs x 2 nerves)").size(), 1u);
  EXPECT_EQ(send_smart_pins({}, member, nerves, connected), 0u);
  EXPECT_EQ(log.lines_with("[SMART-PIN] Sent 0 pin requests (0 CIDs x 2 nerves)").size(), 1u);
  EXPECT_EQ(send_smart_pins(pins, member, nerves, {p2p::PeerId::random()}), 0u);
  EXPECT_EQ(log.lines_with("[SMART-PIN] No connected nerves found, skipping 3 pin requests").size(), 1u);
}

TEST(ReplicaQueries, AnswersReachTheirWaitersAndFailuresCloseThem) {
  auto member = member_for<core::ReplQueryBehaviour>("/crvt3/repl-query/1.0.0");
  ReplicaQueries queries;
  const auto a = p2p::PeerId::random();
  const auto b = p2p::PeerId::random();
  auto [reply, answers] = p2p::oneshot<std::vector<p2p::OneshotReceiver<Result<core::ReplQueryResponse>>>>();
  queries.send({{a, b}, "grupo", std::move(reply)}, member);
  auto per_peer = received(answers);
  ASSERT_TRUE(per_peer);
  ASSERT_EQ(per_peer->size(), 2u);
  ASSERT_EQ(queries.pending(), 2u);

  using Event = core::ReplQueryEvent;
  using Message = p2p::request_response::RequestResponseMessage<core::ReplQueryRequest, core::ReplQueryResponse>;
  core::ReplQueryResponse response;
  Event unknown{Event::Message{a, Message{Message::Response{{999}, response}}}};
  queries.handle_event(unknown);
  EXPECT_EQ(queries.pending(), 2u);

  // Request ids are handed out in the order sent: a's first.
  Event answered{Event::Message{a, Message{Message::Response{{1}, response}}}};
  queries.handle_event(answered);
  auto from_a = received((*per_peer)[0]);
  ASSERT_TRUE(from_a);
  EXPECT_TRUE(from_a->has_value());

  p2p::testing::LogCapture log;
  Event failed{Event::OutboundFailure{b, {2}, {p2p::request_response::OutboundFailure::Kind::Timeout, std::nullopt}}};
  queries.handle_event(failed);
  EXPECT_EQ(received((*per_peer)[1]), std::nullopt) << "the waiter sees its answer closed";
  EXPECT_EQ(log.lines_with("[REPL-Q] consulta a " + b.to_base58() + " falló").size(), 1u);
  EXPECT_EQ(queries.pending(), 0u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
