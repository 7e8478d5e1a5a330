#include "p2p/protocols/identify/identify_info.hpp"

#include <gtest/gtest.h>

#include "../../core/log_capture.hpp"
#include "p2p/identity/keypair.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::identify {
namespace {

StreamProtocol info_proto(std::string text) { return StreamProtocol::try_from_owned(std::move(text)).value(); }

std::vector<std::string> protocol_names(const std::vector<StreamProtocol>& protocols) {
  std::vector<std::string> out;
  for (const auto& p : protocols) out.emplace_back(p.as_str());
  return out;
}

class IdentifyInfoTest : public ::testing::Test {
 protected:
  PublicKey key = Keypair::generate_ed25519().public_key();

  IdentifyMessage full_message() const {
    IdentifyMessage m;
    m.public_key = key.encode_protobuf();
    m.protocol_version = "/crvt3/1.0.0";
    m.agent_version = "agent";
    m.listen_addrs = {addr("/ip4/10.0.0.1/tcp/4001").to_vec()};
    m.protocols = {"/crvt3/meshsub/1.1.0"};
    m.observed_addr = addr("/ip4/203.0.113.5/tcp/53211").to_vec();
    return m;
  }
};

TEST_F(IdentifyInfoTest, RecordWithoutKeyIsAPushButNotAnAnswer) {
  IdentifyMessage m = full_message();
  m.public_key.reset();
  auto info = Info::from_message(m);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind(), IdentifyProtocolError::Kind::BadPublicKey);

  PushInfo push = PushInfo::from_message(m);
  EXPECT_FALSE(push.public_key);
  EXPECT_EQ(push.agent_version, "agent");
}

TEST_F(IdentifyInfoTest, UndecodableKeyIsLoggedAndCountsAsAbsent) {
  testing::LogCapture log;
  IdentifyMessage m = full_message();
  m.public_key = Bytes{0x08, 0x02};
  EXPECT_FALSE(Info::from_message(m));
  EXPECT_EQ(log.lines_with("Unable to decode public key: DecodingError").size(), 1u);
}

TEST_F(IdentifyInfoTest, BadEntriesAreDroppedOneByOne) {
  testing::LogCapture log;
  IdentifyMessage m = full_message();
  m.listen_addrs.push_back(Bytes{0xff, 0xff, 0xff});
  m.protocols = {"meshsub/1.1.0", "/crvt3/meshsub/1.1.0", ""};
  m.observed_addr = Bytes{0x04, 0x01};
  Info info = Info::from_message(m).value();
  EXPECT_EQ(info.listen_addrs, std::vector<Multiaddr>{addr("/ip4/10.0.0.1/tcp/4001")});
  EXPECT_EQ(protocol_names(info.protocols), std::vector<std::string>{"/crvt3/meshsub/1.1.0"});
  EXPECT_TRUE(info.observed_addr.empty());
  EXPECT_EQ(log.lines_with("Unable to parse multiaddr: ").size(), 1u);
  EXPECT_EQ(log.lines_with("Received invalid protocol from peer: invalid protocol").size(), 2u);
  EXPECT_EQ(log.lines_with("Unable to parse observed multiaddr: ").size(), 1u);
}

TEST_F(IdentifyInfoTest, AbsentTextsBecomeEmptyInInfoAndStayAbsentInPush) {
  IdentifyMessage m;
  m.public_key = key.encode_protobuf();
  Info info = Info::from_message(m).value();
  EXPECT_EQ(info.protocol_version, "");
  EXPECT_TRUE(info.observed_addr.empty());
  PushInfo push = PushInfo::from_message(m);
  EXPECT_FALSE(push.protocol_version);
  EXPECT_FALSE(push.observed_addr);
}

TEST_F(IdentifyInfoTest, OwnRecordAlwaysCarriesVersionsKeyAndObservedAddress) {
  Info info{key, "", "", {}, {}, Multiaddr()};
  IdentifyMessage m = info.to_message();
  EXPECT_EQ(m.protocol_version, "");
  EXPECT_EQ(m.agent_version, "");
  EXPECT_EQ(m.public_key, key.encode_protobuf());
  EXPECT_EQ(m.observed_addr, Bytes{});
  Bytes wire = encode_identify_message(m);
  EXPECT_EQ(wire[0], 0x2a);  // field 5 first, even when empty
  EXPECT_EQ(Info::from_message(decode_identify_message(wire).value())->public_key, key);
}

TEST_F(IdentifyInfoTest, PushReplacesOnlyWhatItCarries) {
  Info known = Info::from_message(full_message()).value();
  PushInfo push;
  push.agent_version = "new agent";
  Info merged = known;
  merged.apply_push(push);
  EXPECT_EQ(merged.agent_version, "new agent");
  EXPECT_EQ(merged.protocol_version, known.protocol_version);
  EXPECT_EQ(merged.listen_addrs, known.listen_addrs);
  EXPECT_EQ(protocol_names(merged.protocols), protocol_names(known.protocols));
  EXPECT_EQ(merged.observed_addr, known.observed_addr);

  push.protocols = {info_proto("/other/1")};
  push.listen_addrs = {addr("/ip4/10.0.0.2/tcp/1")};
  push.observed_addr = Multiaddr();
  merged.apply_push(push);
  EXPECT_EQ(protocol_names(merged.protocols), std::vector<std::string>{"/other/1"});
  EXPECT_EQ(merged.listen_addrs, push.listen_addrs);
  EXPECT_TRUE(merged.observed_addr.empty());
}

}  // namespace
}  // namespace corvetail::p2p::identify
