// One Kademlia handler fed by hand over an in-memory pipe: requests become events and answers
// go back on the same substream; malformed, oversized and unknown messages end only their own
// substream, and a client accepts no substream at all.
#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/kad/handler.hpp"

namespace corvetail::p2p::kad {
namespace {

using ConnEvent = ConnectionEventOf<Handler>;

// Frames are spelled out with their length prefix; nothing is encoded or checked on the way.
Bytes frame_of(std::initializer_list<std::uint8_t> bytes) { return Bytes(bytes); }

class KadHandlerTest : public ::testing::Test {
 protected:
  // The handler shares the fixture's clock, so `clock->advance` is what makes its timeouts pass.
  Handler make(Mode mode) {
    return Handler(KadProtocolUpgrade{}, ConnectedPoint::Dialer{*Multiaddr::parse("/ip4/127.0.0.1/tcp/1"),
                                                                Endpoint::Dialer, PortUse::Reuse},
                   remote, mode, clock);
  }

  /// Opens an inbound substream on `handler`; the remote's end is returned.
  StreamBox open_inbound(Handler& handler) {
    // The handler's end is wrapped in a `KadStream`, which does the framing, while the far end
    // stays a raw byte stream. Tests therefore write and read whole frames, prefix included.
    auto [local, far] = memory_pipe(1 << 16);
    handler.on_connection_event(ConnEvent(ConnEvent::InboundNegotiated{
        Handler::InboundProtocol::Output::left(KadStream(std::move(local), kMaxPacketSize)), {}}));
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(far);
  }

  void write(StreamBox& stream, const Bytes& bytes) {
    // Expects the pipe to take everything in one write; a partial write fails the test instead of
    // being resumed.
    auto wrote = stream->poll_write(cx, bytes);
    ASSERT_TRUE(wrote.is_ready() && wrote->has_value() && **wrote == bytes.size());
  }

  /// The handler's events until it has none.
  std::vector<HandlerEvent> events(Handler& handler) {
    std::vector<HandlerEvent> out;
    // The cap keeps a handler that never becomes pending from hanging the test. Events other than
    // `Notify`, such as a request for an outbound substream, are dropped here, so tests that need
    // those poll by hand.
    for (int i = 0; i < 100; ++i) {
      auto polled = handler.poll(cx);
      if (polled.is_pending()) break;
      if (auto* notify = std::get_if<Handler::Event::Notify>(&polled->value)) out.push_back(std::move(notify->event));
    }
    return out;
  }

  std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
  CountingWaker waker;
  Context cx = waker.context();
  PeerId remote = PeerId::random();
};

TEST_F(KadHandlerTest, ARequestIsAnsweredOnItsOwnSubstream) {
  Handler handler = make(Mode::Server);
  StreamBox far = open_inbound(handler);
  Bytes request;
  KadCodec::encode_request(request::FindNode{Bytes{1, 2, 3}}, clock->now(), request);
  write(far, request);
  auto seen = events(handler);
  // The first inbound substream also proves that the remote speaks the protocol, and that
  // confirmation comes ahead of the request.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<handler_event::ProtocolConfirmed>(seen[0]));
  const auto* find = std::get_if<handler_event::FindNodeReq>(&seen[1]);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->key, (Bytes{1, 2, 3}));

  // The request id taken from the event leads the answer back to the substream the request came
  // on.
  handler.on_behaviour_event(handler_in::FindNodeRes{{KadPeer{PeerId::random(), {}}}, find->request_id});
  // Called for its polling alone: the answer reaches the pipe only when the handler is polled.
  events(handler);
  std::array<std::uint8_t, 512> answer{};
  auto read = far->poll_read(cx, answer);
  ASSERT_TRUE(read.is_ready() && read->has_value());
  Bytes received(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(**read));
  auto response = KadCodec().decode_response(received, clock->now());
  // Two layers are checked: decoding raised no error, and the bytes held a complete message.
  ASSERT_TRUE(response && *response);
  EXPECT_EQ(std::get<response::FindNode>(**response).closer_peers.size(), 1u);
}

TEST_F(KadHandlerTest, BadInputEndsOnlyItsSubstream) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // In the first case the prefix is a varint: 1 + 0 * 128 + 1 * 16384 = 16385 bytes announced. The
  // others announce two bytes; the truncated one then declares a field of five bytes with none
  // following.
  const std::vector<Case> cases{
      {"oversized length prefix", frame_of({0x81, 0x80, 0x01})},
      {"message type 7", frame_of({0x02, 0x08, 0x07})},
      {"truncated field", frame_of({0x02, 0x12, 0x05})},
      {"ping", frame_of({0x02, 0x08, 0x05})},
  };
  for (const auto& c : cases) {
    Handler handler = make(Mode::Server);
    // Both substreams are open before the bad bytes arrive, so the good one has to live through
    // the failure of its neighbour.
    StreamBox bad = open_inbound(handler);
    StreamBox good = open_inbound(handler);
    write(bad, c.bytes);
    auto seen = events(handler);
    for (const auto& event : seen) {
      EXPECT_TRUE(std::holds_alternative<handler_event::ProtocolConfirmed>(event)) << c.name;
    }
    // The bad substream is gone and the good one still waits for its request.
    EXPECT_EQ(handler.inbound_substreams(), 1u) << c.name;

    Bytes request;
    KadCodec::encode_request(request::GetValue{Bytes{9}}, clock->now(), request);
    write(good, request);
    seen = events(handler);
    // A single event this time, since the protocol was already confirmed in the first round and is
    // not confirmed again.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_TRUE(std::holds_alternative<handler_event::GetRecord>(seen[0])) << c.name;
  }
}

TEST_F(KadHandlerTest, AClientOffersNoProtocolUntilItBecomesAServer) {
  Handler handler = make(Mode::Client);
  EXPECT_TRUE(handler.listen_protocol().upgrade.protocol_info().empty());
  // Takes effect on the existing handler, with no new connection and no poll in between.
  handler.on_behaviour_event(handler_in::ReconfigureMode{Mode::Server});
  const auto offered = handler.listen_protocol().upgrade.protocol_info();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(protocol_name_str(offered[0]), "/crvt3/kad/1.0.0");
}

TEST_F(KadHandlerTest, ARequestWithoutAnswerFailsAfterTenSeconds) {
  Handler handler = make(Mode::Client);
  handler.on_behaviour_event(handler_in::GetRecord{Bytes{1}, QueryId{5}});
  // Polled by hand because `events` would swallow the substream request. No substream is ever
  // supplied, so the timeout is shown to cover the wait for one as well.
  auto polled = handler.poll(cx);
  ASSERT_TRUE(polled.is_ready());
  ASSERT_TRUE(std::holds_alternative<Handler::Event::OutboundStreamRequest>(polled->value));
  EXPECT_TRUE(handler.poll(cx).is_pending());
  clock->advance(kSubstreamTimeout);
  auto seen = events(handler);
  ASSERT_EQ(seen.size(), 1u);
  const auto* failed = std::get_if<handler_event::QueryError>(&seen[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->query_id, QueryId{5});
  EXPECT_EQ(failed->error.io->kind(), IoErrorKind::TimedOut);
}

TEST_F(KadHandlerTest, AnUnsupportedProtocolFailsTheRequest) {
  Handler handler = make(Mode::Client);
  handler.on_behaviour_event(handler_in::FindNodeReq{Bytes{1}, QueryId{2}});
  // Takes out the substream request first, so that the failure reported next has a pending request
  // to belong to.
  ASSERT_TRUE(handler.poll(cx).is_ready());
  handler.on_connection_event(
      ConnEvent(ConnEvent::OutboundUpgradeError{{}, StreamUpgradeFailure<Infallible>::negotiation_failed()}));
  auto seen = events(handler);
  ASSERT_EQ(seen.size(), 1u);
  const auto& error = std::get<handler_event::QueryError>(seen[0]).error;
  // A failed negotiation reaches the query as an I/O error of kind `ConnectionRefused`; the
  // comparison goes through the debug text, which covers kind and message together.
  EXPECT_EQ(error.debug(), "Io(" + IoError(IoErrorKind::ConnectionRefused, "protocol not supported").debug() + ")");
}

}  // namespace
}  // namespace corvetail::p2p::kad
