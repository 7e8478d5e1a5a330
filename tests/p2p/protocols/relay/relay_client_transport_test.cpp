// The relay client transport against a hand-played behaviour: what listening and dialing send,
// and what listeners report from the handler's messages.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/relay/client/client_transport.hpp"
#include "tests/p2p/core/stream_helpers.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::relay::client {
namespace {

using Event = ClientTransport::Event;

// The ids are random on each run, so expected addresses have to be built from to_base58() and
// cannot be written as literals.
const PeerId R = PeerId::random();
const PeerId D = PeerId::random();
const PeerId P = PeerId::random();

Multiaddr via_relay(const std::string& tail = "") {
  return addr("/ip4/1.2.3.4/tcp/4001/p2p/" + R.to_base58() + "/p2p-circuit" + tail);
}

// The transport holds the sending end of the request channel and the test the receiving end, so a
// test plays the behaviour by reading requests and answering on the senders inside them. Both are
// optionals because one channel call in the constructor body yields them, and because a test can
// reset from_transport to make the behaviour disappear.
struct Fixture {
  Fixture() {
    auto [tx, rx] = channel<TransportRequest>(kTransportRequestBuffer);
    transport.emplace(std::move(tx));
    from_transport.emplace(std::move(rx));
  }
  // Gives at most one event per call, and nullopt when the transport is pending, so
  // EXPECT_FALSE(f.poll()) reads as nothing to report yet.
  std::optional<Event> poll() {
    auto polled = transport->poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return polled.take();
  }
  // Polls first so that a listen request still held by the transport can reach the channel. An
  // event that this poll returns is thrown away, so call it before events are expected.
  std::optional<TransportRequest> request() {
    (void)poll();
    return from_transport->try_recv();
  }
  CountingWaker waker;
  Context cx = waker.context();
  std::optional<ClientTransport> transport;
  std::optional<Receiver<TransportRequest>> from_transport;
};

TEST(RelayClientTransportTest, ListenAndDialRefuseAddressesTheyCannotUse) {
  struct Case {
    bool listen;
    std::string address;
    std::string expected;  // the failure's text, "unsupported", or "ok"
  };
  const Case cases[] = {
      {true, "/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit", "ok"},
      {true, "/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit/p2p/{D}", "ok"},
      {true, "/ip4/1.2.3.4/tcp/4001/p2p-circuit", "Missing relay peer id."},
      {true, "/p2p/{R}/p2p-circuit", "Missing relay address."},
      {true, "/ip4/1.2.3.4/tcp/4001", "unsupported"},
      {false, "/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit", "Missing destination peer id."},
      {false, "/ip4/1.2.3.4/tcp/4001/p2p-circuit/p2p/{D}", "Missing relay peer id."},
      {false, "/p2p/{R}/p2p-circuit/p2p/{D}", "Missing relay address."},
      {false, "/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit/p2p/{D}/p2p-circuit/p2p/{P}",
       "Address contains multiple circuit relay protocols (`p2p-circuit`) which is not supported."},
      {false, "/ip4/1.2.3.4/p2p/{R}/p2p/{P}/p2p-circuit/p2p/{D}", "One of the provided multiaddresses is malformed."},
      {false, "/ip4/1.2.3.4/tcp/4001", "unsupported"},
      {false, "/ip4/1.2.3.4/tcp/4001/p2p/{R}/p2p-circuit/p2p/{D}", "ok"},
  };
  for (const auto& c : cases) {
    std::string text = c.address;
    for (auto [name, peer] : {std::pair{"{R}", &R}, {"{D}", &D}, {"{P}", &P}}) {
      // Each placeholder is three characters long, and find gives the first match, so an id can
      // appear only once per address in the table.
      if (auto at = text.find(name); at != std::string::npos) text.replace(at, 3, peer->to_base58());
    }
    SCOPED_TRACE(text);
    Fixture f;
    std::optional<ClientTransportError> error;
    // An accepted dial is dropped here without being polled, so "ok" for a dial means that the
    // address passed the checks inside dial() itself, not that a request was sent.
    if (c.listen) {
      if (auto listened = f.transport->listen_on(ListenerId::next(), addr(text)); !listened) error = listened.error();
    } else if (auto dialed = f.transport->dial(addr(text), DialOpts{}); !dialed) {
      error = dialed.error();
    }
    if (c.expected == "ok") {
      EXPECT_FALSE(error);
    } else if (c.expected == "unsupported") {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error->is_not_supported());
    } else {
      // An address that is not for this transport must not be mixed up with a relay address that
      // lacks a part, so not-supported is ruled out before the text is compared.
      ASSERT_TRUE(error && !error->is_not_supported());
      EXPECT_EQ(error->error().to_string(), c.expected);
    }
  }
}

TEST(RelayClientTransportTest, ADialInTheListenerRoleIsLeftToOtherTransports) {
  Fixture f;
  // The table above accepts an address of this same form with default options, so the refusal
  // comes from the options and not from the address.
  auto dialed = f.transport->dial(via_relay("/p2p/" + D.to_base58()), DialOpts{Endpoint::Listener, PortUse::Reuse});
  ASSERT_FALSE(dialed);
  EXPECT_TRUE(dialed.error().is_not_supported());
}

TEST(RelayClientTransportTest, ADialEndsWithItsCircuitOrWithWhyNot) {
  enum class Answer { Circuit, Refused, Dropped, BehaviourGone };
  const std::pair<Answer, std::string> cases[] = {
      {Answer::Circuit, ""},
      {Answer::Refused, "Failed to connect to destination."},
      {Answer::Dropped, "Response from behaviour was canceled"},
      {Answer::BehaviourGone, "Failed to send message to relay behaviour: SendError { kind: Disconnected }"},
  };
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(expected);
    Fixture f;
    auto dialed = f.transport->dial(via_relay("/p2p/" + D.to_base58()), DialOpts{});
    ASSERT_TRUE(dialed);
    // The dial sends its request when it is first polled, not when dial() returns, so the receiver
    // has to go before the poll below. Sending then fails and the first poll already yields the
    // error, whereas the other rows stay pending until they are answered.
    if (answer == Answer::BehaviourGone) f.from_transport.reset();
    auto first = testing::poll_once(*dialed);
    if (answer != Answer::BehaviourGone) {
      ASSERT_FALSE(first);
      auto request = f.from_transport->try_recv();
      ASSERT_TRUE(request);
      // A reference into request, valid until the reset below, so the reply has to be sent before
      // that.
      auto& dial = std::get<DialRequest>(*request);
      EXPECT_EQ(dial.relay_peer_id, R);
      EXPECT_EQ(dial.dst_peer_id, D);
      // The relay's id and the circuit part are cut from the address, as the id travels in its own
      // field.
      EXPECT_EQ(dial.relay_addr, addr("/ip4/1.2.3.4/tcp/4001"));
      auto [ours, theirs] = memory_pipe();
      if (answer == Answer::Circuit) dial.reply.send(std::make_unique<RelayedConnection>(std::move(ours), Bytes{}));
      if (answer == Answer::Refused) {
        dial.reply.send(tl::unexpected(ConnectError{ConnectError::Kind::NoReservation, {}, {}}));
      }
      request.reset();  // drops an unanswered reply
      first = testing::poll_once(*dialed);
    }
    ASSERT_TRUE(first);
    if (expected.empty()) {
      EXPECT_TRUE(*first);
    } else {
      ASSERT_FALSE(*first);
      EXPECT_EQ(first->error().to_string(), expected);
      // The relay's own reason stays behind the general text, for whoever picks the next relay.
      const auto& cause = first->error().cause;
      // Only the refused row carries a cause, since a dropped reply or a closed channel brings no
      // reason from the relay.
      EXPECT_EQ(cause.has_value(), answer == Answer::Refused);
      if (cause) {
        EXPECT_EQ(cause->kind, ConnectError::Kind::NoReservation);
      }
    }
  }
}

TEST(RelayClientTransportTest, AReservationsAddressesComeOutInOrderAndAgainOnRenewal) {
  Fixture f;
  const ListenerId id = ListenerId::next();
  ASSERT_TRUE(f.transport->listen_on(id, via_relay()));
  auto request = f.request();
  ASSERT_TRUE(request);
  // Refers into request, which has to stay alive through the test: it owns the sender, and
  // dropping that would close the listener.
  auto& listen = std::get<ListenRequest>(*request);
  EXPECT_EQ(listen.relay_peer_id, R);
  EXPECT_FALSE(f.poll());  // nothing before the reservation is answered

  const std::vector<Multiaddr> addrs = {addr("/ip4/5.6.7.8/tcp/1/p2p-circuit"), addr("/ip4/5.6.7.9/tcp/2/p2p-circuit")};
  // The second round sends the same result again, as a renewal would. Two addresses in two rounds
  // give four events, one per poll, so an address that was reported before is reported again and
  // not filtered out.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(listen.to_listener.try_send(ReservationResult(addrs)));
    for (const auto& expected : addrs) {
      auto event = f.poll();
      ASSERT_TRUE(event);
      auto* added = std::get_if<Event::NewAddress>(&event->value);
      ASSERT_TRUE(added);
      EXPECT_EQ(added->listener_id, id);
      EXPECT_EQ(added->listen_addr, expected);
    }
  }
  EXPECT_FALSE(f.poll());
}

TEST(RelayClientTransportTest, AListenerClosesOnFailureOnRemovalAndWhenItsHandlerLetsGo) {
  enum class End { ReservationFailed, Removed, SenderDropped };
  for (End end : {End::ReservationFailed, End::Removed, End::SenderDropped}) {
    SCOPED_TRACE(static_cast<int>(end));
    Fixture f;
    const ListenerId id = ListenerId::next();
    ASSERT_TRUE(f.transport->listen_on(id, via_relay()));
    auto request = f.request();
    auto& listen = std::get<ListenRequest>(*request);
    const std::vector<Multiaddr> addrs = {addr("/ip4/5.6.7.8/tcp/1/p2p-circuit"), addr("/ip4/5.6.7.9/tcp/1/p2p-circuit")};
    ASSERT_TRUE(listen.to_listener.try_send(ReservationResult(addrs)));
    ASSERT_TRUE(f.poll());  // the first address; the second stays queued
    // Takes the second address out of the queue, so that the next event can only be the closing
    // one.
    if (end == End::ReservationFailed) {
      ASSERT_TRUE(f.poll());
      ASSERT_TRUE(listen.to_listener.try_send(
          ReservationResult(tl::unexpected(ReserveError{ReserveError::Kind::Refused, {}, {}}))));
    }
    if (end == End::Removed) {
      // Removal tells whether the id was known: true for the live listener, false for a fresh id.
      // The second address is still queued at this point, and the removal must not discard it.
      EXPECT_TRUE(f.transport->remove_listener(id));
      EXPECT_FALSE(f.transport->remove_listener(ListenerId::next()));
      // Nothing sent after the removal is read any more.
      (void)listen.to_listener.try_send(ReservationResult(addrs));
      auto queued = f.poll();  // the address queued before the removal comes first
      ASSERT_TRUE(queued);
      auto* added = std::get_if<Event::NewAddress>(&queued->value);
      ASSERT_TRUE(added);
      EXPECT_EQ(added->listen_addr, addrs[1]);
    }
    if (end == End::SenderDropped) {
      ASSERT_TRUE(f.poll());
      // Destroys the sender inside the request, which is how a handler that goes away looks to the
      // listener.
      request.reset();
    }
    auto closed = f.poll();
    ASSERT_TRUE(closed);
    auto* event = std::get_if<Event::ListenerClosed>(&closed->value);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->listener_id, id);
    if (end == End::ReservationFailed) {
      // Only the failed reservation closes with an error; a removal and a dropped sender count as
      // a normal end.
      ASSERT_FALSE(event->reason);
      EXPECT_EQ(event->reason.error().to_string(), "Failed to get Reservation.");
    } else {
      EXPECT_TRUE(event->reason);
    }
    EXPECT_FALSE(f.poll());
  }
}

TEST(RelayClientTransportTest, AnIncomingCircuitCarriesTheRelaysAddressAndTheSource) {
  Fixture f;
  const ListenerId id = ListenerId::next();
  ASSERT_TRUE(f.transport->listen_on(id, via_relay()));
  auto request = f.request();
  auto& listen = std::get<ListenRequest>(*request);
  auto [ours, theirs] = memory_pipe();
  const Multiaddr relay_addr = addr("/ip4/5.6.7.8/tcp/4001/p2p/" + R.to_base58());
  // The bytes "hi" are handed over beside the stream and nothing is written to theirs, so reading
  // "hi" at the end shows that bytes which arrived early are still delivered.
  ASSERT_TRUE(listen.to_listener.try_send(IncomingConnection{
      std::make_unique<RelayedConnection>(std::move(ours), Bytes{'h', 'i'}), P, R, relay_addr}));
  auto polled = f.poll();
  ASSERT_TRUE(polled);
  auto* incoming = std::get_if<Event::Incoming>(&polled->value);
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->local_addr, addr("/ip4/5.6.7.8/tcp/4001/p2p/" + R.to_base58() + "/p2p-circuit"));
  EXPECT_EQ(incoming->send_back_addr, addr("/p2p/" + P.to_base58()));
  auto connection = testing::poll_once(incoming->upgrade);
  ASSERT_TRUE(connection && *connection);
  EXPECT_EQ(testing::read_available(***connection), "hi");
}

}  // namespace
}  // namespace corvetail::p2p::relay::client
