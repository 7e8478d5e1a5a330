// The whole relay server (behaviour and handlers) between two clients played with the client
// exchanges: B reserves, A asks for a circuit to B, B accepts, and bytes flow both ways.
#include <gtest/gtest.h>

#include <map>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/multistream_select/negotiated.hpp"
#include "p2p/protocols/relay/client_exchanges.hpp"
#include "p2p/protocols/relay/server_behaviour.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::relay::server {
namespace {

using ConnEvent = ConnectionEventOf<Handler>;

// The relay's swarm played by hand: it routes commands to handlers, reports to the behaviour,
// and answers a handler's request for a STOP stream with one end of a pipe whose other end
// goes to the destination client.
class RelayHarness {
 public:
  // The behaviour is built from timers, which is why that member has to be declared before it.
  RelayHarness() : behaviour(PeerId::random(), default_config(), timers) {}

  ConnectionId connect(const PeerId& peer, const std::string& remote) {
    const ConnectionId id = ConnectionId::next();
    const Multiaddr address = *Multiaddr::parse(remote);
    // The behaviour learns the connection; the harness drives a handler with the same limits.
    (void)behaviour.handle_established_inbound_connection(id, peer, address, address);
    const auto& config = behaviour.config();
    // Shares the behaviour's config and timer source, as the handler returned by the call above is
    // thrown away.
    handlers.emplace(id, Entry{peer, Handler(HandlerLimits{config.reservation_duration, config.max_circuit_duration,
                                                           config.max_circuit_bytes},
                                             timers)});
    return id;
  }

  /// A stream the client at `connection` opens towards the relay.
  std::unique_ptr<MemoryPipeEnd> open_hop(ConnectionId connection) {
    auto pipe = memory_pipe();
    // The negotiation is played as already finished, so the client can start with its first
    // message on the returned end.
    handler(connection).on_connection_event(
        ConnEvent(ConnEvent::InboundNegotiated{Negotiated::completed(std::move(pipe.right)), {}}));
    return std::move(pipe.left);
  }

  /// Runs everything until nothing moves.
  void settle() {
    // Work goes in rounds, because a handler's event can give the behaviour a new action, which
    // can in turn set a handler to work. A round in which neither side moved ends the run; the cap
    // of 100 stops an endless exchange and returns without reporting it.
    for (int round = 0; round < 100; ++round) {
      bool moved = false;
      while (auto action = poll_behaviour()) {
        moved = true;
        if (auto* event = std::get_if<Action::GenerateEvent>(&action->value)) {
          // The event's content is dropped and its position in the variant kept, so inserting an
          // alternative before others shifts the numbers the tests expect.
          events.push_back(event->event.index());
        } else if (auto* notify = std::get_if<Action::NotifyHandler>(&action->value)) {
          // Needs an action that names a connection made with connect(); at() throws for an
          // unknown one.
          handlers.at(*notify->handler.connection).handler.on_behaviour_event(std::move(notify->event.right()));
        }
      }
      for (auto& [id, entry] : handlers) {
        for (;;) {
          auto polled = entry.handler.poll(cx);
          if (polled.is_pending()) break;
          moved = true;
          auto event = polled.take();
          if (auto* notify = std::get_if<Handler::Event::Notify>(&event.value)) {
            behaviour.on_connection_handler_event(entry.peer, id,
                                                  ConnectionHandler::ToBehaviour::right(std::move(notify->event)));
          } else if (std::holds_alternative<Handler::Event::OutboundStreamRequest>(event.value)) {
            // The request succeeds at once, so each one adds an entry to stop_streams, in the
            // order asked.
            auto pipe = memory_pipe();
            stop_streams.push_back(std::move(pipe.left));
            entry.handler.on_connection_event(
                ConnEvent(ConnEvent::OutboundNegotiated{Negotiated::completed(std::move(pipe.right)), {}}));
          }
        }
      }
      if (!moved) return;
    }
  }

  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  Behaviour behaviour;
  std::vector<std::size_t> events;  // indexes of Event, in order
  std::vector<std::unique_ptr<MemoryPipeEnd>> stop_streams;  // the destinations' ends
  CountingWaker waker;
  Context cx = waker.context();

 private:
  struct Entry {
    PeerId peer;
    Handler handler;
  };
  Handler& handler(ConnectionId id) { return handlers.at(id).handler; }
  std::optional<Action> poll_behaviour() {
    auto polled = behaviour.poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }
  std::map<ConnectionId, Entry> handlers;
};

using testing::poll_once;

TEST(RelayServerFlowTest, AReservedPeerIsReachedThroughACircuit) {
  RelayHarness relay;
  const PeerId a = PeerId::random();
  const PeerId b = PeerId::random();
  const ConnectionId b_connection = relay.connect(b, "/ip4/198.51.100.2/tcp/40000");
  const ConnectionId a_connection = relay.connect(a, "/ip4/198.51.100.1/tcp/40000");
  // The reservation's single address is built from this one, so it has to be confirmed before B
  // reserves.
  relay.behaviour.on_swarm_event(FromSwarm::ExternalAddrConfirmed{*Multiaddr::parse("/ip4/203.0.113.9/tcp/4001")});

  auto reserving = reserve(relay.open_hop(b_connection));
  // The first poll sends the request and stays pending, settle() lets the relay answer, and the
  // next poll reads that answer. The connect below takes the same steps, with B's acceptance in
  // between.
  EXPECT_FALSE(poll_once(reserving));
  relay.settle();
  auto reservation = poll_once(reserving);
  ASSERT_TRUE(reservation && *reservation) << (reservation ? reservation->error().to_string() : "pending");
  ASSERT_EQ((*reservation)->addrs.size(), 1u);
  EXPECT_TRUE((*reservation)->addrs[0].to_string().starts_with("/ip4/203.0.113.9/tcp/4001/p2p/"));

  auto connecting = connect(relay.open_hop(a_connection), b);
  EXPECT_FALSE(poll_once(connecting));
  relay.settle();
  ASSERT_EQ(relay.stop_streams.size(), 1u);
  // Moves the stream out, so stop_streams[0] is null from here on.
  auto announced = read_stop_request(std::move(relay.stop_streams[0]));
  auto inbound = poll_once(announced);
  ASSERT_TRUE(inbound && *inbound);
  EXPECT_EQ((*inbound)->src_peer_id, a);
  auto accepting = accept(std::move(**inbound));
  // Accepting is finished after one poll, as B waits for nothing more; A learns of it only after
  // the relay has been settled again.
  auto b_side = poll_once(accepting);
  ASSERT_TRUE(b_side && *b_side);
  relay.settle();
  auto circuit = poll_once(connecting);
  ASSERT_TRUE(circuit && *circuit) << (circuit ? circuit->error().to_string() : "pending");

  // The two clients share no pipe, so the bytes wait at the relay until settle() lets its handler
  // carry them across.
  testing::write_now(*(*circuit)->stream, "hello b");
  relay.settle();
  EXPECT_EQ(testing::read_available(*(*b_side)->stream), "hello b");
  testing::write_now(*(*b_side)->stream, "hello a");
  relay.settle();
  EXPECT_EQ(testing::read_available(*(*circuit)->stream), "hello a");

  // ReservationAccepted (0), CircuitAccepted (7); closing B's connection closes the circuit (10).
  relay.behaviour.on_swarm_event(FromSwarm::ConnectionClosed{
      b, b_connection, ConnectedPoint::Listener{Multiaddr(), Multiaddr()}, nullptr, 0});
  // Only the behaviour was told of the closing; B's handler is still in the harness and still
  // polled, and the circuit's closing event comes out in this run.
  relay.settle();
  EXPECT_EQ(relay.events, (std::vector<std::size_t>{0, 7, 10}));
}

TEST(RelayServerFlowTest, ACircuitToAPeerWithoutReservationIsRefused) {
  RelayHarness relay;
  const PeerId a = PeerId::random();
  // The destination is a fresh id that neither connected nor reserved, so the relay has to answer
  // by itself, with no destination to ask.
  auto connecting = connect(relay.open_hop(relay.connect(a, "/ip4/198.51.100.1/tcp/1")), PeerId::random());
  EXPECT_FALSE(poll_once(connecting));
  relay.settle();
  auto refused = poll_once(connecting);
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().kind, ConnectError::Kind::NoReservation);
  EXPECT_EQ(relay.events, std::vector<std::size_t>{5});  // CircuitDenied
}

}  // namespace
}  // namespace corvetail::p2p::relay::server
