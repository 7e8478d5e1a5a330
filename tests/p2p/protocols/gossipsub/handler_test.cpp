/*
 * Drives one connection's gossip handler by hand, without a swarm or a network. Commands go in
 * through on_behaviour_event(), stream outcomes through on_connection_event(), and everything the
 * handler wants to say comes out of poll(), one event per call. Streams are in-memory pipes: the
 * handler owns one end and the test plays the peer on the other. Much of the checking rests on the
 * exact sequence of polls, where a pending poll means that the handler has done all it can for
 * now.
 */
#include "p2p/protocols/gossipsub/handler.hpp"

#include <gtest/gtest.h>

#include "../../core/log_capture.hpp"
#include "../../core/stream_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/memory_pipe.hpp"

namespace corvetail::p2p::gossipsub {
namespace {

using testing::at_end;
using testing::close_now;
using testing::LogCapture;
using testing::read_available;
using testing::write_now;
using GossipHandlerEvent = Handler::Event;
using ConnEvent = ConnectionEventOf<Handler>;
using Failure = StreamUpgradeFailure<Infallible>;

// Used both for the handler under test and for the codec that reads its output on the peer's side.
constexpr std::uint64_t kMaxFrame = 1024;

GossipProtocolConfig protocol_config() {
  return {{{StreamProtocol::try_from_owned("/crvt3/meshsub/1.1.0").value(), GossipPeerKind::GossipsubV11},
           {StreamProtocol::try_from_owned("/crvt3/meshsub/1.0.0").value(), GossipPeerKind::GossipsubV10}},
          kMaxFrame,
          ValidationMode::NoChecks};
}

HandlerIn subscribe(const std::string& topic) { return handler_in::Message{Subscribe{TopicHash{topic}}}; }

std::string frame_of(const RpcItem& item) {
  Bytes frame;
  GossipCodec::encode(item, frame);
  return std::string(as_text(frame));
}

/// The topics of the subscribe frames the peer has received, in arrival order.
std::vector<std::string> subscribed_topics(MemoryPipeEnd& peer) {
  std::string text = read_available(peer);
  Bytes buffer(text.begin(), text.end());
  GossipCodec codec(kMaxFrame, ValidationMode::NoChecks);
  std::vector<std::string> topics;
  for (;;) {
    auto decoded = codec.decode(buffer);
    // Stops at a decoding error as well as at an incomplete frame, so a damaged stream shows up as
    // missing topics.
    if (!decoded || !*decoded) break;
    for (const auto& change : (*decoded)->rpc.subscriptions) topics.push_back(change.topic_hash.hash);
  }
  return topics;
}

bool is_stream_request(const Poll<GossipHandlerEvent>& polled) {
  return polled.is_ready() && std::holds_alternative<GossipHandlerEvent::OutboundStreamRequest>(polled->value);
}

// The returned pointer points into `polled`. Keep the poll result in a variable whenever the
// report is read after the full expression, as the tests do with rpc_of().
const HandlerEvent* report_of(const Poll<GossipHandlerEvent>& polled) {
  if (polled.is_pending()) return nullptr;
  auto* notify = std::get_if<GossipHandlerEvent::Notify>(&polled->value);
  return notify ? &notify->event : nullptr;
}

// Returns a copy, so unlike report_of() and rpc_of() it can be given a temporary poll result and
// its answer kept.
std::optional<GossipPeerKind> kind_of(const Poll<GossipHandlerEvent>& polled) {
  auto* report = report_of(polled);
  auto* kind = report ? std::get_if<handler_event::PeerKind>(report) : nullptr;
  return kind ? std::optional(kind->kind) : std::nullopt;
}

const ReceivedRpc* rpc_of(const Poll<GossipHandlerEvent>& polled) {
  auto* report = report_of(polled);
  auto* message = report ? std::get_if<handler_event::Message>(report) : nullptr;
  return message ? &message->rpc : nullptr;
}

bool is_gave_up(const Poll<GossipHandlerEvent>& polled) {
  auto* report = report_of(polled);
  return report && std::holds_alternative<handler_event::GaveUp>(*report);
}

// Each test gets its own handler, waker and context. The context is made from the waker, so the
// waker has to be declared first.
class GossipHandlerTest : public ::testing::Test {
 protected:
  Handler handler{protocol_config()};
  CountingWaker waker;
  Context cx = waker.context();

  Poll<GossipHandlerEvent> poll() { return handler.poll(cx); }

  // Acts as if an outbound stream had been agreed on with the given protocol. The returned end is
  // the peer: destroying it breaks the stream for the handler, so tests must hold on to it for as
  // long as the stream should live.
  std::unique_ptr<MemoryPipeEnd> negotiate_outbound(GossipPeerKind kind = GossipPeerKind::GossipsubV11) {
    auto pipe = memory_pipe();
    handler.on_connection_event(
        ConnEvent(ConnEvent::OutboundNegotiated{{Negotiated::completed(std::move(pipe.left)), kind}, {}}));
    return std::move(pipe.right);
  }
  std::unique_ptr<MemoryPipeEnd> negotiate_inbound(GossipPeerKind kind = GossipPeerKind::GossipsubV11) {
    auto pipe = memory_pipe();
    handler.on_connection_event(
        ConnEvent(ConnEvent::InboundNegotiated{{Negotiated::completed(std::move(pipe.left)), kind}, {}}));
    return std::move(pipe.right);
  }
  // Reports an outbound attempt that ended without a stream. The handler must have asked for one
  // first, which is why callers check is_stream_request() before.
  void fail_outbound(Failure failure) {
    handler.on_connection_event(ConnEvent(ConnEvent::OutboundUpgradeError{{}, std::move(failure)}));
  }
  // Counts the protocol ids offered to inbound streams; zero means that the handler no longer
  // accepts gossip from the peer.
  std::size_t offered_ids() const { return handler.listen_protocol().upgrade.protocol_info().size(); }
};

TEST_F(GossipHandlerTest, ItemsReachThePeerInTheOrderHandedOverOnOneStream) {
  for (const char* topic : {"a", "b", "c"}) handler.on_behaviour_event(subscribe(topic));
  ASSERT_TRUE(is_stream_request(poll()));
  EXPECT_TRUE(poll().is_pending());  // one request in flight, not one per item
  auto peer = negotiate_outbound();
  // The kind is reported before the poll goes pending. The next poll finds no more events and has
  // written the queued items by the time it returns.
  EXPECT_EQ(kind_of(poll()), GossipPeerKind::GossipsubV11);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(subscribed_topics(*peer), (std::vector<std::string>{"a", "b", "c"}));

  handler.on_behaviour_event(subscribe("d"));
  EXPECT_TRUE(poll().is_pending());  // the idle stream is reused
  EXPECT_EQ(subscribed_topics(*peer), std::vector<std::string>{"d"});
}

TEST_F(GossipHandlerTest, OutboundRequestOffersTheConfiguredIdsInOrder) {
  handler.on_behaviour_event(subscribe("a"));
  auto polled = poll();
  ASSERT_TRUE(is_stream_request(polled));
  const auto& offer = std::get<GossipHandlerEvent::OutboundStreamRequest>(polled->value).offer;
  EXPECT_EQ(offer.upgrade.protocol_info(), (std::vector<std::string>{"/crvt3/meshsub/1.1.0", "/crvt3/meshsub/1.0.0"}));
  EXPECT_EQ(offer.timeout, std::chrono::seconds(10));
  // Inbound and outbound negotiation use the same list in the same order.
  EXPECT_EQ(handler.listen_protocol().upgrade.protocol_info(), offer.upgrade.protocol_info());
}

TEST_F(GossipHandlerTest, PeerWithoutGossipIsReportedOnceAndLaterInputIsDropped) {
  LogCapture log;
  // Joining the mesh would by itself keep the connection alive. The false keep-alive below
  // therefore shows that being disabled outweighs mesh membership.
  handler.on_behaviour_event(handler_in::JoinedMesh{});
  handler.on_behaviour_event(subscribe("a"));
  ASSERT_TRUE(is_stream_request(poll()));
  fail_outbound(Failure::negotiation_failed());
  // A failed negotiation is final: the handler reports it once, offers no ids and does not ask for
  // another stream, although "a" was still queued.
  EXPECT_EQ(kind_of(poll()), GossipPeerKind::NotSupported);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_FALSE(handler.enabled());
  EXPECT_FALSE(handler.connection_keep_alive());
  EXPECT_EQ(offered_ids(), 0u);

  handler.on_behaviour_event(subscribe("b"));
  EXPECT_EQ(log.lines_with("Handler is disabled. Dropping message").size(), 1u);
  EXPECT_TRUE(poll().is_pending());
}

TEST_F(GossipHandlerTest, FifthInboundStreamSwitchesGossipOffAndIsNotRead) {
  LogCapture log;
  std::vector<std::unique_ptr<MemoryPipeEnd>> peers;
  // Every negotiated inbound stream counts towards the limit, even though a newer one replaces the
  // one before. Four are allowed, and the kind is reported for the first only.
  for (int i = 0; i < 4; ++i) peers.push_back(negotiate_inbound());
  EXPECT_TRUE(handler.enabled());
  EXPECT_EQ(kind_of(poll()), GossipPeerKind::GossipsubV11);

  auto fifth = negotiate_inbound();
  // The switch happens while the fifth stream is handed over, before any poll. Its end of the pipe
  // is dropped at once, which is why the peer's write throws.
  EXPECT_FALSE(handler.enabled());
  EXPECT_THROW(write_now(*fifth, frame_of(Subscribe{TopicHash{"x"}})), std::runtime_error);  // dropped unread
  EXPECT_EQ(log.lines_with("The maximum number of inbound substreams attempts has been exceeded").size(), 1u);
  // Giving up is reported once and after that the handler stays silent.
  EXPECT_TRUE(is_gave_up(poll()));
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(offered_ids(), 0u);
}

TEST_F(GossipHandlerTest, FifthOutboundOutcomeOfAnyKindSwitchesGossipOff) {
  struct Case {
    const char* name;
    bool fifth_negotiates;
  };
  for (const Case& c : {Case{"fifth fails", false}, Case{"fifth negotiates", true}}) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Handler fresh{protocol_config()};
    // Replaces the fixture's handler, since poll() and the negotiation helpers act on that member.
    // This resets the attempt count for each case.
    handler = std::move(fresh);
    handler.on_behaviour_event(subscribe("a"));
    for (int i = 0; i < 4; ++i) {
      // The queued item survives a failed attempt, so the next poll asks for a stream again. It
      // takes four timeouts without disabling the handler.
      ASSERT_TRUE(is_stream_request(poll())) << i;
      fail_outbound(Failure::timeout());
    }
    EXPECT_EQ(log.lines_with("Dial upgrade error: Protocol negotiation timeout").size(), 4u);
    // The fifth request is still made. What disables the handler is the outcome of that request,
    // whether it is a failure or a working stream.
    ASSERT_TRUE(is_stream_request(poll()));
    std::unique_ptr<MemoryPipeEnd> peer;
    if (c.fifth_negotiates) {
      peer = negotiate_outbound();
    } else {
      fail_outbound(Failure::io(IoError(IoErrorKind::ConnectionReset, "reset")));
    }
    EXPECT_FALSE(handler.enabled());
    EXPECT_EQ(log.lines_with("The maximum number of outbound substream attempts has been exceeded").size(), 1u);
    EXPECT_TRUE(is_gave_up(poll()));
    EXPECT_TRUE(poll().is_pending());
    if (peer) {
      // The handler is already off when the fifth stream arrives, so the queued item is not
      // written to it.
      EXPECT_EQ(read_available(*peer), "");
    }
  }
}

TEST_F(GossipHandlerTest, FramesAreReportedOnePerPollAndASecondStreamReplacesTheFirst) {
  auto first = negotiate_inbound(GossipPeerKind::GossipsubV10);
  EXPECT_EQ(kind_of(poll()), GossipPeerKind::GossipsubV10);
  // Both frames arrive in a single write, yet each poll reports only one; the second must wait in
  // the handler's buffer and not be lost.
  write_now(*first, frame_of(Subscribe{TopicHash{"a"}}) + frame_of(Unsubscribe{TopicHash{"b"}}));
  auto one = poll();
  ASSERT_TRUE(rpc_of(one));
  EXPECT_EQ(rpc_of(one)->rpc.subscriptions,
            (std::vector<SubscriptionChange>{{SubscriptionChange::Action::Subscribe, TopicHash{"a"}}}));
  auto two = poll();
  ASSERT_TRUE(rpc_of(two));
  EXPECT_EQ(rpc_of(two)->rpc.subscriptions,
            (std::vector<SubscriptionChange>{{SubscriptionChange::Action::Unsubscribe, TopicHash{"b"}}}));
  EXPECT_TRUE(poll().is_pending());

  // This frame is written but not polled for before the second stream arrives. Replacing the
  // stream discards it, so the next report is "kept".
  write_now(*first, frame_of(Subscribe{TopicHash{"lost"}}));
  auto second = negotiate_inbound(GossipPeerKind::GossipsubV11);
  write_now(*second, frame_of(Subscribe{TopicHash{"kept"}}));
  auto three = poll();
  ASSERT_TRUE(rpc_of(three));
  EXPECT_EQ(rpc_of(three)->rpc.subscriptions.at(0).topic_hash, TopicHash{"kept"});
  // The second stream negotiated a different version, but the kind is not reported again.
  EXPECT_TRUE(poll().is_pending());
}

TEST_F(GossipHandlerTest, FrameArrivingInPiecesIsReportedWhole) {
  auto peer = negotiate_inbound();
  EXPECT_TRUE(kind_of(poll()).has_value());
  const std::string frame = frame_of(Subscribe{TopicHash{"pieces"}});
  // The frame has 13 bytes: a length of 12, then the body. The first piece holds the length and
  // only two bytes of the body, so the handler has to keep them until the rest comes.
  write_now(*peer, frame.substr(0, 3));
  EXPECT_TRUE(poll().is_pending());
  write_now(*peer, frame.substr(3));
  auto whole = poll();
  ASSERT_TRUE(rpc_of(whole));
  EXPECT_EQ(rpc_of(whole)->rpc.subscriptions.at(0).topic_hash, TopicHash{"pieces"});
}

TEST_F(GossipHandlerTest, InboundStreamThatEndsOrFailsIsClosedAndTheHandlerStays) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* log_line;
  };
  // In the second case d0 0f decodes as 0x50 + (0x0f << 7) = 80 + 1920 = 2000. The prefix alone is
  // enough to fail, with no body sent.
  const Case cases[] = {
      {"ended by the peer", "", "Inbound stream closed by remote"},
      // A length prefix of 2000 against a limit of 1024.
      {"oversized frame", "\xd0\x0f", "Failed to read from inbound stream: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Handler fresh{protocol_config()};
    handler = std::move(fresh);
    auto peer = negotiate_inbound();
    EXPECT_TRUE(kind_of(poll()).has_value());
    if (c.bytes.empty()) {
      close_now(*peer);
    } else {
      write_now(*peer, c.bytes);
    }
    // The end of an inbound stream is not an event for the behaviour. It shows only in the log and
    // in the closed pipe.
    EXPECT_TRUE(poll().is_pending());
    EXPECT_EQ(log.lines_with(c.log_line).size(), 1u);
    EXPECT_TRUE(at_end(*peer));  // our side was closed
    EXPECT_TRUE(handler.enabled());

    // A new stream works straight away, and its first poll yields the message because the kind was
    // already reported.
    auto next = negotiate_inbound();
    write_now(*next, frame_of(Subscribe{TopicHash{"again"}}));
    EXPECT_TRUE(rpc_of(poll()));
  }
}

TEST_F(GossipHandlerTest, KindLearntInboundIsReportedBeforeTheOutboundRequest) {
  handler.on_behaviour_event(subscribe("a"));
  auto peer = negotiate_inbound(GossipPeerKind::GossipsubV10);
  // Both a kind report and a stream request are due at this point; the kind has to come first.
  EXPECT_EQ(kind_of(poll()), GossipPeerKind::GossipsubV10);
  EXPECT_TRUE(is_stream_request(poll()));
  auto outbound = negotiate_outbound(GossipPeerKind::GossipsubV11);
  EXPECT_TRUE(poll().is_pending());  // the kind is reported once, from the first stream
  EXPECT_EQ(subscribed_topics(*outbound), std::vector<std::string>{"a"});
}

TEST_F(GossipHandlerTest, MeshMembershipDecidesKeepAlive) {
  EXPECT_FALSE(handler.connection_keep_alive());
  handler.on_behaviour_event(handler_in::JoinedMesh{});
  EXPECT_TRUE(handler.connection_keep_alive());
  handler.on_behaviour_event(handler_in::LeftMesh{});
  EXPECT_FALSE(handler.connection_keep_alive());
  // Leaving the mesh only stops the handler from holding the connection open; gossip itself stays
  // enabled.
  EXPECT_TRUE(handler.enabled());
}

TEST_F(GossipHandlerTest, LostOutboundStreamLosesOnlyTheItemBeingWritten) {
  LogCapture log;
  handler.on_behaviour_event(subscribe("sent"));
  ASSERT_TRUE(is_stream_request(poll()));
  auto peer = negotiate_outbound();
  EXPECT_EQ(kind_of(poll()), GossipPeerKind::GossipsubV11);
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(subscribed_topics(*peer), std::vector<std::string>{"sent"});
  // Breaks the stream while it is idle. The handler notices only when it tries to write the next
  // item.
  peer.reset();
  handler.on_behaviour_event(subscribe("lost"));
  handler.on_behaviour_event(subscribe("next"));
  // "lost" had already left the queue for the broken stream and is not retried. "next" is still
  // queued, which is what triggers the new request.
  ASSERT_TRUE(is_stream_request(poll()));  // asked again in the poll that lost the stream
  EXPECT_EQ(log.lines_with("Failed to send message on outbound stream: ").size(), 1u);
  auto again = negotiate_outbound();
  // No second kind report is made for the replacement stream, so this poll goes directly to
  // writing.
  EXPECT_TRUE(poll().is_pending());
  EXPECT_EQ(subscribed_topics(*again), std::vector<std::string>{"next"});
}

TEST_F(GossipHandlerTest, SlowPeerFillsTheBoundedQueueThenItemsAreDropped) {
  LogCapture log;
  // The handler is not polled here, so nothing leaves the queue. Exactly kMaxPendingRpcs items
  // fit, and the next one is the first to be dropped.
  for (std::size_t i = 0; i < kMaxPendingRpcs; ++i) handler.on_behaviour_event(subscribe("t"));
  EXPECT_TRUE(log.lines_with("Send queue full").empty());
  handler.on_behaviour_event(subscribe("dropped"));
  handler.on_behaviour_event(subscribe("dropped too"));
  EXPECT_EQ(handler.pending_rpc_count(), kMaxPendingRpcs);
  // The first drop is logged as a warning and the following one at debug level, so that a slow
  // peer does not flood the log.
  EXPECT_EQ(log.lines_with("warning [libp2p_gossipsub] Send queue full").size(), 1u);
  EXPECT_EQ(log.lines_with("debug [libp2p_gossipsub] Send queue full").size(), 1u);

  // Big items hit the byte bound long before the count bound.
  Handler fresh{protocol_config()};
  RawMessage big;
  big.topic = TopicHash{"t"};
  big.data = Bytes(1024 * 1024, 0x61);
  for (int i = 0; i < 40; ++i) fresh.on_behaviour_event(handler_in::Message{Publish{big}});
  EXPECT_LT(fresh.pending_rpc_count(), 40u);
  // The lower bound allows 64 bytes per item on top of its 1 MiB of data, and one item of slack.
  // It ensures that the byte limit does not cut in much too early.
  EXPECT_GE(fresh.pending_rpc_count(), kMaxPendingBytes / (1024 * 1024 + 64) - 1);
}

}  // namespace
}  // namespace corvetail::p2p::gossipsub
