#include "p2p/protocols/identify/identify_handler.hpp"

#include <gtest/gtest.h>

#include "../../core/log_capture.hpp"
#include "../../core/stream_helpers.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/multistream_select/negotiated.hpp"
#include "p2p/protocols/identify/identify_frame.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::identify {
namespace {

using namespace std::chrono_literals;
using testing::close_now;
using testing::read_available;
using testing::write_now;
using Event = Handler::Event;
using ConnEvent = ConnectionEventOf<Handler>;
using Inbound = Either<std::unique_ptr<Negotiated>, std::unique_ptr<Negotiated>>;

StreamProtocol proto(std::string text) { return StreamProtocol::try_from_owned(std::move(text)).value(); }

std::set<std::string> names(const std::vector<StreamProtocol>& protocols) {
  std::set<std::string> out;
  for (const auto& p : protocols) out.emplace(p.as_str());
  return out;
}

class IdentifyHandlerTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualTimerSource> timers = std::make_shared<ManualTimerSource>();
  PublicKey own_key = Keypair::generate_ed25519().public_key();
  PublicKey peer_key = Keypair::generate_ed25519().public_key();
  Handler handler{Handler::Settings{60s, PeerId::from_public_key(peer_key), own_key, "/crvt3/1.0.0", "agent",
                                    addr("/ip4/198.51.100.1/tcp/5000"), {addr("/ip4/10.0.0.1/tcp/4001")}},
                  timers};
  CountingWaker waker;
  Context cx = waker.context();

  Poll<Event> poll() { return handler.poll(cx); }

  static std::optional<OutboundKind> stream_request(const Poll<Event>& polled) {
    if (polled.is_pending()) return std::nullopt;
    auto* request = std::get_if<Event::OutboundStreamRequest>(&polled->value);
    if (!request) return std::nullopt;
    return request->offer.info;
  }
  static const IdentifyHandlerEvent* report(const Poll<Event>& polled) {
    if (polled.is_pending()) return nullptr;
    auto* notify = std::get_if<Event::Notify>(&polled->value);
    return notify ? &notify->event : nullptr;
  }
  static const ProtocolsChange* protocols_report(const Poll<Event>& polled) {
    if (polled.is_pending()) return nullptr;
    auto* change = std::get_if<Event::RemoteProtocolsReport>(&polled->value);
    return change ? &change->change : nullptr;
  }

  Info peer_record(std::vector<StreamProtocol> protocols, std::string agent = "peer agent") {
    return Info{peer_key, "/crvt3/1.0.0", std::move(agent), {addr("/ip4/10.0.0.2/tcp/4001")}, std::move(protocols),
                addr("/ip4/198.51.100.7/tcp/4001")};
  }
  static std::string frame_text(const IdentifyMessage& message) {
    Bytes frame = frame_record(encode_identify_message(message));
    return std::string(as_text(frame));
  }

  /// Our request's stream, answered by the peer with `info`.
  void answer(const Info& info) {
    auto pipe = memory_pipe();
    write_now(*pipe.right, frame_text(info.to_message()));
    close_now(*pipe.right);
    handler.on_connection_event(
        ConnEvent(ConnEvent::OutboundNegotiated{Negotiated::completed(std::move(pipe.left)), OutboundKind::Identify}));
  }
  /// The peer pushes `message` on a stream of its own.
  void peer_pushes(const IdentifyMessage& message) {
    auto pipe = memory_pipe();
    write_now(*pipe.right, frame_text(message));
    close_now(*pipe.right);
    handler.on_connection_event(
        ConnEvent(ConnEvent::InboundNegotiated{Inbound::right(Negotiated::completed(std::move(pipe.left))), {}}));
  }
  /// The peer asks for our record; returns the peer's end.
  std::unique_ptr<MemoryPipeEnd> peer_asks() {
    auto pipe = memory_pipe();
    handler.on_connection_event(
        ConnEvent(ConnEvent::InboundNegotiated{Inbound::left(Negotiated::completed(std::move(pipe.left))), {}}));
    return std::move(pipe.right);
  }
  void serve_new_protocol(std::string name) {
    handler.on_connection_event(
        ConnEvent(ConnEvent::LocalProtocolsChange{ProtocolsChange{ProtocolsChange::Kind::Added, {proto(name)}}}));
  }
};

TEST_F(IdentifyHandlerTest, AsksAtOnceAndThenEveryInterval) {
  EXPECT_EQ(stream_request(poll()), OutboundKind::Identify);
  EXPECT_TRUE(poll().is_pending());
  timers->advance(59s);
  EXPECT_TRUE(poll().is_pending());
  timers->advance(1s);
  EXPECT_EQ(stream_request(poll()), OutboundKind::Identify);
}

TEST_F(IdentifyHandlerTest, AnswersReportTheRecordThenRemovedThenAddedProtocols) {
  ASSERT_TRUE(stream_request(poll()));
  answer(peer_record({proto("/a"), proto("/b")}));
  auto first = poll();
  ASSERT_TRUE(report(first));
  ASSERT_TRUE(std::holds_alternative<RecordArrived>(*report(first)));
  auto added = poll();
  ASSERT_TRUE(protocols_report(added));
  EXPECT_EQ(protocols_report(added)->kind, ProtocolsChange::Kind::Added);
  EXPECT_EQ(names(protocols_report(added)->protocols), (std::set<std::string>{"/a", "/b"}));
  EXPECT_TRUE(poll().is_pending());

  answer(peer_record({proto("/b"), proto("/c")}));
  auto second = poll();
  ASSERT_TRUE(report(second) && std::holds_alternative<RecordArrived>(*report(second)));
  auto removed = poll();
  ASSERT_TRUE(protocols_report(removed));
  EXPECT_EQ(protocols_report(removed)->kind, ProtocolsChange::Kind::Removed);
  EXPECT_EQ(names(protocols_report(removed)->protocols), std::set<std::string>{"/a"});
  auto added_again = poll();
  ASSERT_TRUE(protocols_report(added_again));
  EXPECT_EQ(protocols_report(added_again)->kind, ProtocolsChange::Kind::Added);
  EXPECT_EQ(names(protocols_report(added_again)->protocols), std::set<std::string>{"/c"});
}

TEST_F(IdentifyHandlerTest, PushIsMergedIntoTheLastAnswer) {
  ASSERT_TRUE(stream_request(poll()));
  answer(peer_record({proto("/a")}));
  ASSERT_TRUE(report(poll()));
  ASSERT_TRUE(protocols_report(poll()));

  IdentifyMessage push;
  push.agent_version = "newer agent";
  peer_pushes(push);
  auto merged = poll();
  ASSERT_TRUE(report(merged));
  const auto& info = std::get<RecordArrived>(*report(merged)).info;
  EXPECT_EQ(info.agent_version, "newer agent");
  EXPECT_EQ(info.listen_addrs, std::vector<Multiaddr>{addr("/ip4/10.0.0.2/tcp/4001")});
  EXPECT_EQ(names(info.protocols), std::set<std::string>{"/a"});
  EXPECT_TRUE(poll().is_pending());  // the protocols did not change
}

TEST_F(IdentifyHandlerTest, PushBeforeAnyAnswerIsDropped) {
  ASSERT_TRUE(stream_request(poll()));
  peer_pushes(peer_record({proto("/a")}).to_message());
  EXPECT_TRUE(poll().is_pending());
}

TEST_F(IdentifyHandlerTest, AnswersWithTheRecordCurrentWhenTheStreamIsReady) {
  ASSERT_TRUE(stream_request(poll()));
  handler.on_behaviour_event(ReplaceAddresses{{addr("/ip4/10.9.9.9/tcp/1")}});
  serve_new_protocol("/crvt3/ping/1.0.0");
  auto peer = peer_asks();
  auto sent = poll();
  ASSERT_TRUE(report(sent) && std::holds_alternative<AnswerSent>(*report(sent)));

  std::string frame = read_available(*peer);
  auto scan = scan_frame(as_bytes(frame));
  ASSERT_TRUE(std::holds_alternative<WholeFrame>(scan));
  auto info = Info::from_message(decode_identify_message(std::get<WholeFrame>(scan).record).value()).value();
  EXPECT_EQ(info.public_key, own_key);
  EXPECT_EQ(info.listen_addrs, std::vector<Multiaddr>{addr("/ip4/10.9.9.9/tcp/1")});
  EXPECT_EQ(names(info.protocols), std::set<std::string>{"/crvt3/ping/1.0.0"});
  EXPECT_EQ(info.observed_addr, addr("/ip4/198.51.100.1/tcp/5000"));
  EXPECT_TRUE(testing::at_end(*peer));
}

TEST_F(IdentifyHandlerTest, ProtocolChangePushesOnlyAfterThePeerHasAsked) {
  ASSERT_TRUE(stream_request(poll()));
  serve_new_protocol("/x");
  EXPECT_TRUE(poll().is_pending());

  auto peer = peer_asks();
  ASSERT_TRUE(report(poll()));
  serve_new_protocol("/y");
  EXPECT_EQ(stream_request(poll()), OutboundKind::Push);
  EXPECT_TRUE(poll().is_pending());
  serve_new_protocol("/y");  // no change: no push
  EXPECT_TRUE(poll().is_pending());
}

TEST_F(IdentifyHandlerTest, PushNowSendsOurRecord) {
  handler.on_behaviour_event(PushNow{});
  EXPECT_EQ(stream_request(poll()), OutboundKind::Push);
  auto pipe = memory_pipe();
  handler.on_connection_event(
      ConnEvent(ConnEvent::OutboundNegotiated{Negotiated::completed(std::move(pipe.left)), OutboundKind::Push}));
  EXPECT_EQ(stream_request(poll()), OutboundKind::Identify);
  auto pushed = poll();
  ASSERT_TRUE(report(pushed));
  ASSERT_TRUE(std::holds_alternative<PushSent>(*report(pushed)));
  EXPECT_EQ(std::get<PushSent>(*report(pushed)).info.agent_version, "agent");
  EXPECT_FALSE(read_available(*pipe.right).empty());
}

TEST_F(IdentifyHandlerTest, FailedNegotiationIsReportedAndPostponesTheNextRequest) {
  ASSERT_TRUE(stream_request(poll()));
  timers->advance(30s);
  handler.on_connection_event(
      ConnEvent(ConnEvent::OutboundUpgradeError{OutboundKind::Push, StreamUpgradeFailure<Infallible>::negotiation_failed()}));
  auto failed = poll();
  ASSERT_TRUE(report(failed));
  EXPECT_EQ(std::get<ExchangeFailed>(*report(failed)).error.kind(), IdentifyFailure::Kind::NoCommonProtocol);
  timers->advance(30s);
  EXPECT_TRUE(poll().is_pending());
  timers->advance(30s);
  EXPECT_EQ(stream_request(poll()), OutboundKind::Identify);
}

TEST_F(IdentifyHandlerTest, ExchangeThatNeverEndsTimesOutAfterAMinute) {
  ASSERT_TRUE(stream_request(poll()));
  auto pipe = memory_pipe();
  handler.on_connection_event(
      ConnEvent(ConnEvent::OutboundNegotiated{Negotiated::completed(std::move(pipe.left)), OutboundKind::Identify}));
  EXPECT_TRUE(poll().is_pending());
  timers->advance(59s);
  EXPECT_TRUE(poll().is_pending());
  timers->advance(1s);
  EXPECT_EQ(stream_request(poll()), OutboundKind::Identify);  // the interval came round too
  auto failed = poll();
  ASSERT_TRUE(report(failed));
  EXPECT_EQ(std::get<ExchangeFailed>(*report(failed)).error.kind(), IdentifyFailure::Kind::TimedOut);
}

TEST_F(IdentifyHandlerTest, StreamsBeyondCapacityAreDroppedWithAWarning) {
  testing::LogCapture log;
  std::vector<std::unique_ptr<MemoryPipeEnd>> peers;
  for (std::size_t i = 0; i < kMaxConcurrentExchanges; ++i) {
    auto pipe = memory_pipe();
    handler.on_connection_event(
        ConnEvent(ConnEvent::InboundNegotiated{Inbound::right(Negotiated::completed(std::move(pipe.left))), {}}));
    peers.push_back(std::move(pipe.right));
  }
  auto refused = peer_asks();
  EXPECT_EQ(log.lines_with("Dropping inbound stream because we are at capacity").size(), 1u);
  EXPECT_TRUE(testing::at_end(*refused));
  // The refused request did not count as asked: a protocol change pushes nothing.
  ASSERT_TRUE(stream_request(poll()));
  serve_new_protocol("/x");
  EXPECT_TRUE(poll().is_pending());
}

}  // namespace
}  // namespace corvetail::p2p::identify
