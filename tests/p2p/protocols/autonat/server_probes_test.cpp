#include "p2p/protocols/autonat/server_probes.hpp"

#include <gtest/gtest.h>

#include "p2p/core/counting_waker.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::autonat {
namespace {

using request_response::InboundFailure;
using request_response::InboundRequestId;
using request_response::ResponseChannel;

DialErrors transport_errors(const std::vector<std::pair<Multiaddr, bool>>& failures) {
  DialErrors errors;
  for (const auto& [address, unsupported] : failures) {
    errors.emplace_back(address, unsupported ? TransportError<IoError>::not_supported(address)
                                             : TransportError<IoError>::other(IoError(IoErrorKind::ConnectionRefused)));
  }
  return errors;
}

class ServerProbesTest : public ::testing::Test {
 protected:
  ServerProbesTest() { open_probe(); }

  // Opens the peer's probe (probe id 7, request id 3) and keeps the answer's receiving end.
  void open_probe() {
    auto [sender, receiver] = oneshot<DialResponse>();
    answer.emplace(std::move(receiver));
    probes.ongoing.erase(peer);
    probes.ongoing.emplace(peer, OngoingProbe{ProbeId{7}, InboundRequestId{3}, {addr("/ip4/192.0.2.1/tcp/1")},
                                              ResponseChannel<DialResponse>(std::move(sender)), dial_back});
  }
  std::optional<DialResponse> answered() {
    auto polled = answer->poll(cx);
    if (polled.is_pending()) return std::nullopt;
    return *polled;
  }
  std::optional<ServerProbeFailure> fail(const DialError& error, ConnectionId connection) {
    return autonat_server_on_dial_back_error(probes, peer, error, connection);
  }

  ServerProbes probes;
  PeerId peer = PeerId::random();
  ConnectionId dial_back = ConnectionId::next();
  std::optional<OneshotReceiver<DialResponse>> answer;
  CountingWaker waker;
  Context cx = waker.context();
};

TEST_F(ServerProbesTest, EachDialErrorGetsItsReplyAndStatusText) {
  const PeerId obtained = PeerId::random();
  const Multiaddr a = addr("/ip4/192.0.2.1/tcp/1");
  const Multiaddr b = addr("/dns4/example.com/tcp/1");
  struct Case {
    DialError error;
    ProbeResponseError reply;
    std::string text;
  };
  const Case cases[] = {
      {DialError::LocalPeerId{ConnectedPoint::Dialer{a, Endpoint::Dialer, PortUse::Reuse}},
       ProbeResponseError::DialRefused, "not-attempted local peer id"},
      {DialError::NoAddresses{}, ProbeResponseError::DialRefused, "not-attempted no addresses"},
      {DialError::DialPeerConditionFalse{PeerCondition::NotDialing}, ProbeResponseError::DialRefused,
       "not-attempted condition NotDialing"},
      {DialError::Aborted{}, ProbeResponseError::DialRefused, "not-attempted aborted"},
      {DialError::WrongPeerId{obtained, ConnectedPoint::Dialer{a, Endpoint::Dialer, PortUse::Reuse}},
       ProbeResponseError::DialError, "wrong-peer-id addr=/ip4/192.0.2.1/tcp/1 obtained=" + obtained.to_base58()},
      {DialError::WrongPeerId{obtained, ConnectedPoint::Listener{b, a}}, ProbeResponseError::DialError,
       "wrong-peer-id addr=/ip4/192.0.2.1/tcp/1 obtained=" + obtained.to_base58()},
      {DialError::Denied{ConnectionDenied{Error{"over the limit"}}}, ProbeResponseError::DialRefused,
       "not-attempted denied: over the limit"},
      {DialError::Transport{transport_errors({{a, false}, {b, true}})}, ProbeResponseError::DialError,
       "transport addr=/ip4/192.0.2.1/tcp/1 err=; "
       "addr=/dns4/example.com/tcp/1 err=Multiaddr is not supported: /dns4/example.com/tcp/1;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    open_probe();
    auto failure = fail(c.error, dial_back);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->probe_id, ProbeId{7});
    EXPECT_EQ(failure->peer, peer);
    EXPECT_EQ(failure->error.debug(), "Response(" + std::string(probe_response_error_name(c.reply)) + ")");
    EXPECT_EQ(answered(), (DialResponse{tl::unexpected(c.reply), c.text}));
    EXPECT_TRUE(probes.ongoing.empty());
  }
}

TEST_F(ServerProbesTest, TheDebugLineNamesTheDialError) {
  testing::LogCapture log;
  ASSERT_TRUE(fail(DialError::NoAddresses{}, dial_back));
  EXPECT_EQ(log.lines_with("Dial-back to peer failed with error NoAddresses peer=" + peer.to_base58()).size(), 1u);
}

TEST_F(ServerProbesTest, FailuresOfOtherDialsLeaveTheProbeOpen) {
  testing::LogCapture log;
  EXPECT_FALSE(fail(DialError::NoAddresses{}, ConnectionId::next()));
  EXPECT_FALSE(autonat_server_on_dial_back_error(probes, std::nullopt, DialError::NoAddresses{}, dial_back));
  EXPECT_FALSE(autonat_server_on_dial_back_error(probes, PeerId::random(), DialError::NoAddresses{}, dial_back));
  EXPECT_EQ(probes.ongoing.size(), 1u);
  EXPECT_FALSE(answered());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ServerProbesTest, AClosedChannelStillReportsTheFailedProbe) {
  answer.reset();
  auto failure = fail(DialError::Aborted{}, dial_back);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->error.debug(), "Response(DialRefused)");
  EXPECT_TRUE(probes.ongoing.empty());
}

TEST_F(ServerProbesTest, TransportPiecesStopBeforeSixHundredBytes) {
  std::vector<std::pair<Multiaddr, bool>> failures;
  for (int i = 0; i < 40; ++i) failures.emplace_back(addr("/ip4/192.0.2.1/tcp/" + std::to_string(10000 + i)), false);
  const std::string text = dial_back_reply(DialError::Transport{transport_errors(failures)}).status_text;
  const std::string piece = " addr=/ip4/192.0.2.1/tcp/10000 err=;";  // every piece is as long as this
  const std::size_t fitting = (600 - std::string("transport").size()) / piece.size();
  EXPECT_EQ(text.size(), std::string("transport").size() + fitting * piece.size() + 4);
  EXPECT_TRUE(text.ends_with("; ..."));
  EXPECT_LE(text.size(), 603u);
}

TEST_F(ServerProbesTest, LongTextsAreCutOnACharacterBoundary) {
  std::string cause;
  while (cause.size() < 700) cause += "\xE2\x82\xAC";  // the euro sign, three bytes
  const std::string text = dial_back_reply(DialError::Denied{ConnectionDenied{Error{cause}}}).status_text;
  ASSERT_TRUE(text.ends_with("..."));
  const std::string kept = text.substr(0, text.size() - 3);
  EXPECT_LE(kept.size(), 600u);
  EXPECT_GT(kept.size(), 597u);
  // "not-attempted denied: " is 22 bytes, so whole euro signs follow it.
  EXPECT_EQ((kept.size() - 22) % 3, 0u);
}

TEST_F(ServerProbesTest, InboundFailuresEndTheMatchingProbeOrTakeAFreshId) {
  testing::LogCapture log;
  auto other = autonat_server_on_inbound_failure(probes, peer, InboundRequestId{99},
                                                 InboundFailure{InboundFailure::Kind::Timeout, std::nullopt});
  EXPECT_EQ(other.probe_id, ProbeId{0});
  EXPECT_EQ(probes.ongoing.size(), 1u);
  EXPECT_EQ(other.error.debug(), "InboundRequest(Timeout)");
  EXPECT_EQ(log.lines_with("Inbound Failure Timeout when on dial-back request from peer").size(), 1u);

  auto matching = autonat_server_on_inbound_failure(probes, peer, InboundRequestId{3},
                                                    InboundFailure::io(IoError(IoErrorKind::BrokenPipe)));
  EXPECT_EQ(matching.probe_id, ProbeId{7});
  EXPECT_TRUE(probes.ongoing.empty());
  EXPECT_EQ(matching.error.debug(), "InboundRequest(Io(BrokenPipe: broken pipe))");
}

}  // namespace
}  // namespace corvetail::p2p::autonat
