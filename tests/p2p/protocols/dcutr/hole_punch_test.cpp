#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/protocols/dcutr/hole_punch_exchange.hpp"
#include "p2p/protocols/dcutr/hole_punch_message.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/p2p/core/stream_helpers.hpp"

namespace corvetail::p2p::dcutr {
namespace {

std::string vector_hex(const std::string& name) {
  std::ifstream file(support::test_data_dir() + "/dcutr/" + name + ".hex");
  std::stringstream text;
  text << file.rdbuf();
  std::string hex = text.str();
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  if (hex.empty()) throw std::runtime_error("missing vector " + name);
  return hex;
}

const Multiaddr kTcp = *Multiaddr::parse("/ip4/1.2.3.4/tcp/4001");
const Multiaddr kUdp = *Multiaddr::parse("/ip4/5.6.7.8/udp/4001");

TEST(HolePunchMessageTest, MatchesProtocAndReadsLeniently) {
  const HolePunch connect{HolePunch::Type::Connect, {kTcp.to_vec(), kUdp.to_vec()}};
  const HolePunch sync{HolePunch::Type::Sync, {}};
  EXPECT_EQ(hex_encode(encode_body(connect)), vector_hex("connect"));
  EXPECT_EQ(hex_encode(encode_body(sync)), vector_hex("sync"));
  EXPECT_EQ(decode_hole_punch(*hex_decode(vector_hex("connect"))), connect);
  for (const char* body : {"08c801", "", "0801"}) {  // 200, absent, 1
    EXPECT_EQ(decode_hole_punch(*hex_decode(body))->type, HolePunch::Type::Connect) << body;
  }
  EXPECT_FALSE(decode_hole_punch(*hex_decode("0b")));
}

TEST(HolePunchMessageTest, HalfARoundTripKeepsWholeNanoseconds) {
  using namespace std::chrono;
  EXPECT_EQ(half_round_trip(seconds(3) + nanoseconds(1)), milliseconds(1500));
  EXPECT_EQ(half_round_trip(milliseconds(300)), milliseconds(150));
  EXPECT_EQ(half_round_trip(seconds(2)), seconds(1));
}

std::string framed(const HolePunch& message) {
  Bytes bytes = relay::frame(encode_body(message));
  return std::string(bytes.begin(), bytes.end());
}

using testing::poll_once;

TEST(HolePunchExchangeTest, BothSidesFinishAboutTogether) {
  auto timers = std::make_shared<ManualTimerSource>();
  auto [opener, answerer] = memory_pipe();
  const std::vector<Multiaddr> opener_candidates = {kTcp};
  const std::vector<Multiaddr> answerer_candidates = {kUdp};
  auto outbound = outbound_exchange(std::move(opener), opener_candidates, timers);
  auto inbound = inbound_exchange(std::move(answerer), answerer_candidates);
  EXPECT_FALSE(poll_once(outbound));  // CONNECT sent, round trip starts
  EXPECT_FALSE(poll_once(inbound));   // CONNECT read and answered
  timers->advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(poll_once(outbound));  // answer read after 300 ms, SYNC sent, waits 150 ms
  auto answered = poll_once(inbound);
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ(**answered, opener_candidates);
  timers->advance(std::chrono::milliseconds(149));
  EXPECT_FALSE(poll_once(outbound));
  timers->advance(std::chrono::milliseconds(1));
  auto opened = poll_once(outbound);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(**opened, answerer_candidates);
}

TEST(HolePunchExchangeTest, TheAnsweringSideRefusesBadRecords) {
  const std::string relayed = "/ip4/1.2.3.4/tcp/1/p2p/" + PeerId::random().to_base58() + "/p2p-circuit";
  const HolePunch connect{HolePunch::Type::Connect, {kTcp.to_vec()}};
  struct Case {
    const char* what;
    std::string sent;
    bool close_after;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a SYNC without addresses", framed({HolePunch::Type::Sync, {}}), false, "Protocol(NoAddresses)"},
      {"a SYNC with addresses", framed({HolePunch::Type::Sync, {kTcp.to_vec()}}), false, "Protocol(UnexpectedTypeSync)"},
      {"CONNECT twice", framed(connect) + framed(connect), false, "Protocol(UnexpectedTypeConnect)"},
      {"closed after CONNECT", framed(connect), true, "Io"},
      {"only unusable addresses still succeed",
       framed({HolePunch::Type::Connect, {Multiaddr::parse(relayed)->to_vec(), Bytes{0x99}}}) +
           framed({HolePunch::Type::Sync, {}}),
       false, "0 addresses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [remote, local] = memory_pipe();
    testing::write_now(*remote, c.sent);
    if (c.close_after) testing::close_now(*remote);
    auto inbound = inbound_exchange(std::move(local), {kUdp});
    auto result = poll_once(inbound);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result ? std::to_string((*result)->size()) + " addresses" : result->error().to_string(), c.expected);
  }
}

TEST(HolePunchExchangeTest, TheOpeningSideRefusesASyncAnswer) {
  auto timers = std::make_shared<ManualTimerSource>();
  auto [local, remote] = memory_pipe();
  auto outbound = outbound_exchange(std::move(local), {kTcp}, timers);
  EXPECT_FALSE(poll_once(outbound));
  testing::write_now(*remote, framed({HolePunch::Type::Sync, {}}));
  auto result = poll_once(outbound);
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().to_string(), "Protocol(UnexpectedTypeSync)");
}

}  // namespace
}  // namespace corvetail::p2p::dcutr
