// The relay client's handler against a relay played by hand over in-memory streams: the
// reservation and its renewal reach the listener, circuits reach the dial, and circuits the
// relay announces are taken only while a reservation is held.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/negotiated.hpp"
#include "p2p/protocols/relay/client/client_handler.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::relay::client {
namespace {

using ConnEvent = ConnectionEventOf<Handler>;

template <class M>
std::string framed(const M& m) {
  Bytes bytes = frame(encode_body(m));
  return std::string(bytes.begin(), bytes.end());
}

const PeerId kHandlerLocal = PeerId::random();
const PeerId kHandlerRelay = PeerId::random();
const Multiaddr kHandlerRelayAddr = *Multiaddr::parse("/ip4/5.6.7.8/tcp/4001");

class RelayClientHandlerTest : public ::testing::Test {
 protected:
  std::optional<Handler::Event> poll() {
    auto polled = handler.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }
  std::optional<HandlerEvent> next_event() {
    auto event = poll();
    if (!event) return std::nullopt;
    auto* notify = std::get_if<Handler::Event::Notify>(&event->value);
    if (!notify) throw std::runtime_error("not an event for the behaviour");
    return std::move(notify->event);
  }
  /// Takes the handler's request for a HOP stream and gives it one; the relay's end comes back.
  std::unique_ptr<MemoryPipeEnd> open_hop() {
    auto event = poll();
    if (!event || !std::holds_alternative<Handler::Event::OutboundStreamRequest>(event->value)) {
      throw std::runtime_error("no stream request");
    }
    auto pipe = memory_pipe();
    handler.on_connection_event(ConnEvent(ConnEvent::OutboundNegotiated{Negotiated::completed(std::move(pipe.right)), {}}));
    return std::move(pipe.left);
  }
  /// A relay that granted a reservation (an hour long) on a fresh HOP stream.
  void grant(Receiver<ListenerMessage>& listener_end) {
    auto relay = open_hop();
    EXPECT_FALSE(next_event());
    EXPECT_EQ(testing::read_available(*relay), framed(reserve_request()));
    testing::write_now(*relay, framed(reservation_accept({kHandlerRelayAddr}, system_unix_seconds() + 3600, Limit{})));
    (void)listener_end;
  }
  std::unique_ptr<MemoryPipeEnd> announce(const PeerId& source) {
    auto pipe = memory_pipe();
    testing::write_now(*pipe.left, framed(stop_connect(source, Limit{})));
    handler.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{Negotiated::completed(std::move(pipe.right)), {}}));
    return std::move(pipe.left);
  }
  Multiaddr reachable_at() const {
    Multiaddr out = kHandlerRelayAddr.with(proto::P2pCircuit{});
    out.push(proto::P2p{kHandlerLocal});
    return out;
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Handler handler{kHandlerLocal, kHandlerRelay, kHandlerRelayAddr, timers};
  CountingWaker waker;
  Context cx = waker.context();
};

TEST_F(RelayClientHandlerTest, AGrantedReservationReachesTheListenerAndIsRenewedBeforeItLapses) {
  auto [to_listener, listener_end] = channel<ListenerMessage>(1);
  handler.on_behaviour_event(command::Reserve{std::move(to_listener)});
  grant(listener_end);
  auto accepted = next_event();
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(std::get<event::ReservationReqAccepted>(*accepted).renewal);
  EXPECT_TRUE(handler.connection_keep_alive());
  EXPECT_FALSE(next_event());  // forwards the addresses
  auto message = listener_end.try_recv();
  ASSERT_TRUE(message);
  auto& addrs = std::get<ReservationResult>(*message);
  ASSERT_TRUE(addrs);
  EXPECT_EQ(*addrs, std::vector<Multiaddr>{reachable_at()});

  timers->advance(std::chrono::minutes(50));  // past three quarters of the hour
  grant(listener_end);
  auto renewed = next_event();
  ASSERT_TRUE(renewed);
  EXPECT_TRUE(std::get<event::ReservationReqAccepted>(*renewed).renewal);
  EXPECT_FALSE(next_event());
  EXPECT_TRUE(listener_end.try_recv());  // the addresses again
}

TEST_F(RelayClientHandlerTest, AFailedReservationTellsTheListenerAndHoldsNothing) {
  enum class How { Refused, TimedOut, Unsupported };
  for (How how : {How::Refused, How::TimedOut, How::Unsupported}) {
    SCOPED_TRACE(static_cast<int>(how));
    Handler fresh{kHandlerLocal, kHandlerRelay, kHandlerRelayAddr, timers};
    std::swap(handler, fresh);
    auto [to_listener, listener_end] = channel<ListenerMessage>(1);
    handler.on_behaviour_event(command::Reserve{std::move(to_listener)});
    std::unique_ptr<MemoryPipeEnd> relay;
    if (how == How::Unsupported) {
      ASSERT_TRUE(poll());  // the stream request
      handler.on_connection_event(
          ConnEvent(ConnEvent::OutboundUpgradeError{{}, StreamUpgradeFailure<Infallible>::negotiation_failed()}));
    } else {
      relay = open_hop();
      EXPECT_FALSE(next_event());
      if (how == How::Refused) testing::write_now(*relay, framed(hop_status(Status::ReservationRefused)));
      if (how == How::TimedOut) timers->advance(std::chrono::seconds(61));
    }
    EXPECT_FALSE(next_event());
    EXPECT_FALSE(handler.connection_keep_alive());
    auto message = listener_end.try_recv();
    ASSERT_TRUE(message);
    auto& result = std::get<ReservationResult>(*message);
    ASSERT_FALSE(result);
    const ReserveError::Kind expected[] = {ReserveError::Kind::Refused, ReserveError::Kind::Io,
                                           ReserveError::Kind::Unsupported};
    EXPECT_EQ(result.error().kind, expected[static_cast<int>(how)]);
  }
}

TEST_F(RelayClientHandlerTest, AnnouncedCircuitsAreRefusedWithoutAReservationAndHandedOverWithOne) {
  const PeerId source = PeerId::random();
  auto unwanted = announce(source);
  EXPECT_FALSE(next_event());
  EXPECT_EQ(testing::read_available(*unwanted), framed(stop_status(Status::NoReservation)));

  auto [to_listener, listener_end] = channel<ListenerMessage>(1);
  handler.on_behaviour_event(command::Reserve{std::move(to_listener)});
  grant(listener_end);
  ASSERT_TRUE(next_event());
  EXPECT_FALSE(next_event());
  ASSERT_TRUE(listener_end.try_recv());

  auto wanted = announce(source);
  auto established = next_event();
  ASSERT_TRUE(established);
  EXPECT_EQ(std::get<event::InboundCircuitEstablished>(*established).src_peer_id, source);
  EXPECT_FALSE(next_event());
  auto message = listener_end.try_recv();
  ASSERT_TRUE(message);
  auto& incoming = std::get<IncomingConnection>(*message);
  EXPECT_EQ(incoming.src_peer_id, source);
  EXPECT_EQ(incoming.relay_peer_id, kHandlerRelay);
  EXPECT_EQ(incoming.relay_addr, kHandlerRelayAddr);
  EXPECT_EQ(testing::read_available(*wanted), "");  // accepted only when first used
  testing::write_now(*incoming.connection, "hi");
  EXPECT_EQ(testing::read_available(*wanted), framed(stop_status(Status::Ok)) + "hi");
}

TEST_F(RelayClientHandlerTest, AnOpenedCircuitGoesToTheDialWithTheBytesBehindTheAnswer) {
  const PeerId destination = PeerId::random();
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    auto [reply, answer] = oneshot<tl::expected<std::unique_ptr<RelayedConnection>, ConnectError>>();
    handler.on_behaviour_event(command::OpenCircuit{std::move(reply), destination});
    auto relay = open_hop();
    EXPECT_FALSE(next_event());
    EXPECT_EQ(testing::read_available(*relay), framed(connect_request(destination)));
    testing::write_now(*relay, refused ? framed(hop_status(Status::NoReservation)) : framed(circuit_accept(Limit{})) + "hello");
    auto event = next_event();
    EXPECT_EQ(event.has_value(), !refused);
    auto got = answer.poll(cx);
    ASSERT_TRUE(got.is_ready());
    auto outcome = got.take();
    ASSERT_TRUE(outcome);
    if (refused) {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error().kind, ConnectError::Kind::NoReservation);
    } else {
      ASSERT_TRUE(*outcome);
      EXPECT_EQ(testing::read_available(***outcome), "hello");
    }
  }
}

}  // namespace
}  // namespace corvetail::p2p::relay::client
