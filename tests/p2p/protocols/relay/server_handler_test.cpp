// The relay server's handler against clients played by hand over in-memory streams.
#include "p2p/protocols/relay/server_handler.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/negotiated.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::relay::server {
namespace {

using ConnEvent = ConnectionEventOf<Handler>;

// Gives the exact bytes a message has on the wire, used both to play the client's request and to
// compare with the handler's answer.
std::string framed(const HopMessage& m) {
  Bytes bytes = frame(encode_body(m));
  return std::string(bytes.begin(), bytes.end());
}

// Tests send a request as the client, take the handler's report, answer with a command as the
// behaviour would, and poll again. Work moves forward only when the handler is polled.
class RelayServerHandlerTest : public ::testing::Test {
 protected:
  HandlerLimits limits() {
    // An hour for a reservation, then two minutes and 1024 bytes for a circuit. The client is told
    // the last two as Limit{120, 1024}.
    HandlerLimits out{std::chrono::hours(1), std::chrono::minutes(2), 1024};
    out.max_denials = 2;
    return out;
  }
  // A client stream whose request was already sent.
  std::unique_ptr<MemoryPipeEnd> client_sends(const HopMessage& request) {
    auto pipe = memory_pipe();
    // Written before the stream is handed over, so the next poll finds the whole request and no
    // second round is needed.
    testing::write_now(*pipe.left, framed(request));
    handler.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{Negotiated::completed(std::move(pipe.right)), {}}));
    // The caller must hold on to this end. Dropping it would close the client's side of the stream
    // in the middle of the exchange.
    return std::move(pipe.left);
  }
  // Polls once; nothing ready gives nullopt. An event that is not a report throws, so an
  // unexpected stream request cannot pass unnoticed.
  std::optional<HandlerReport> next() {
    auto polled = handler.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    auto event = polled.take();
    auto* notify = std::get_if<Handler::Event::Notify>(&event.value);
    if (!notify) throw std::runtime_error("not a report");
    return std::move(notify->event);
  }
  template <class T>
  T expect_next() {
    auto report = next();
    if (!report) throw std::runtime_error("no report");
    return std::get<T>(std::move(*report));
  }

  // Declared before handler, whose initialiser uses it.
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Handler handler{limits(), timers};
  CountingWaker waker;
  Context cx = waker.context();
};

TEST_F(RelayServerHandlerTest, AGrantedReservationRunsItsTimerAndRenewsOnTheSameConnection) {
  auto client = client_sends(reserve_request());
  auto requested = expect_next<report::ReservationRequested>();
  EXPECT_FALSE(requested.renewed);
  const Multiaddr address = *Multiaddr::parse("/ip4/203.0.113.5/tcp/4001");
  // The stream travels out in the report and back in with the command, so the handler can answer
  // on it. It is moved, and each report can therefore be answered once.
  handler.on_behaviour_event(command::AcceptReservation{std::move(requested.framed), {address}});
  EXPECT_FALSE(expect_next<report::ReservationGranted>().renewed);
  auto answer = decode_hop_body([&] {
    // The answer is in the pipe because waiting for ReservationGranted polled the handler, which
    // writes before it reports. Reading earlier would find nothing to decode.
    const std::string got = testing::read_available(*client);
    return Bytes(got.begin() + 1, got.end());  // past the one-byte length
  }());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->limit, (Limit{120, 1024}));
  EXPECT_EQ(answer->reservation->addrs, std::vector<Bytes>{address.to_vec()});

  auto again = client_sends(reserve_request());
  auto renewal = expect_next<report::ReservationRequested>();
  // Nothing in the request marks it as a renewal. The handler tells from the reservation it
  // already holds.
  EXPECT_TRUE(renewal.renewed);
  handler.on_behaviour_event(command::AcceptReservation{std::move(renewal.framed), {address}});
  EXPECT_TRUE(expect_next<report::ReservationGranted>().renewed);

  // The clock stood still until here, so 59 minutes leave the one-hour reservation running and one
  // more ends it.
  timers->advance(std::chrono::minutes(59));
  EXPECT_FALSE(next());
  EXPECT_TRUE(handler.connection_keep_alive());
  timers->advance(std::chrono::minutes(1));
  expect_next<report::ReservationExpired>();
  // Two grants lead to a single expiry: the renewal replaced the first timer instead of adding
  // another.
  EXPECT_FALSE(next());
  // An idle connection is kept for a short while after the reservation ends: still alive at 10
  // seconds, given up at 11.
  timers->advance(std::chrono::seconds(10));
  EXPECT_TRUE(handler.connection_keep_alive());
  timers->advance(std::chrono::seconds(1));
  EXPECT_FALSE(handler.connection_keep_alive());
}

TEST_F(RelayServerHandlerTest, BadRequestsAreDroppedAndDenialsBeyondTheirBoundGiveWay) {
  auto status_request = client_sends(hop_status(Status::Ok));  // not a request: dropped
  EXPECT_FALSE(next());
  std::vector<std::unique_ptr<MemoryPipeEnd>> clients;
  std::vector<report::CircuitRequested> requests;
  const PeerId destination = PeerId::random();
  for (int i = 0; i < 3; ++i) {
    clients.push_back(client_sends(connect_request(destination)));
    // Taken before the next client sends, so requests[i] belongs to clients[i] and the checks
    // below can go by index.
    requests.push_back(expect_next<report::CircuitRequested>());
    EXPECT_EQ(requests.back().dst_peer_id, destination);
  }
  // Three denials with room for two: the first gives way before it is ever sent.
  for (auto& request : requests) {
    // All three are given without a poll in between, so none is sent before the third meets the
    // limit of two.
    handler.on_behaviour_event(command::DenyCircuit{std::nullopt, std::move(request.framed), destination, Status::NoReservation});
  }
  expect_next<report::CircuitDenialSent>();
  expect_next<report::CircuitDenialSent>();
  EXPECT_FALSE(next());
  // The first client gets no status at all, while the last one, which pushed it out, gets its full
  // denial.
  EXPECT_EQ(testing::read_available(*clients[0]), "");
  EXPECT_EQ(testing::read_available(*clients[2]), framed(hop_status(Status::NoReservation)));
}

TEST_F(RelayServerHandlerTest, AStopStreamTheDestinationDoesNotSpeakFailsTheCircuit) {
  auto source = client_sends(connect_request(PeerId::random()));
  auto request = expect_next<report::CircuitRequested>();
  const PeerId src = PeerId::random();
  handler.on_behaviour_event(command::OpenStopStream{7, std::move(request.framed), src, ConnectionId::next()});
  // Polled directly because next() throws on anything but a report, and here a request for a new
  // stream is expected.
  auto polled = handler.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  ASSERT_TRUE(std::holds_alternative<Handler::Event::OutboundStreamRequest>(polled.take().value));
  // Stands for a destination that does not support the stop protocol. The circuit id and source
  // below must come from what the handler kept, since this event carries neither.
  handler.on_connection_event(ConnEvent(ConnEvent::OutboundUpgradeError{{}, StreamUpgradeFailure<Infallible>::negotiation_failed()}));
  auto failed = expect_next<report::StopStreamFailed>();
  EXPECT_EQ(failed.circuit_id, 7u);
  EXPECT_EQ(failed.src_peer_id, src);
  // The source gets a general failure status, while the more exact reason, Unsupported, stays in
  // the error for the local side.
  EXPECT_EQ(failed.status, Status::ConnectionFailed);
  EXPECT_EQ(failed.error.kind, StopConnectError::Kind::Unsupported);
}

}  // namespace
}  // namespace corvetail::p2p::relay::server
