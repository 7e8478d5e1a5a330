#include "p2p/protocols/autonat/dial_back_admission.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::autonat {
namespace {

std::string outcome(const std::variant<std::vector<Multiaddr>, DialBackRefusal>& admitted) {
  if (const auto* refusal = std::get_if<DialBackRefusal>(&admitted)) return refusal->status_text;
  std::string out;
  for (const auto& address : std::get<std::vector<Multiaddr>>(admitted)) out += (out.empty() ? "" : " ") + address.to_string();
  return out;
}

class DialBackAdmissionTest : public ::testing::Test {
 protected:
  Asker asker(const PeerId& peer) { return Asker{peer, false, true, addr("/ip4/5.6.7.8/tcp/51000")}; }
  DialRequest request(const PeerId& peer, std::vector<std::string> addresses = {"/ip4/10.0.0.5/tcp/4001"}) {
    DialRequest out{peer, {}};
    for (const auto& text : addresses) out.addresses.push_back(addr(text));
    return out;
  }

  DialBackAdmission admission;
  Instant now{};
  PeerId client = PeerId::random();
};

TEST_F(DialBackAdmissionTest, DialsBackOnlyTheObservedIpUnderTheClientsId) {
  const std::string id = "/p2p/" + client.to_base58();
  const PeerId other = PeerId::random();
  struct Case {
    const char* what;
    std::vector<std::string> requested;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a private address takes the observed IP", {"/ip4/10.0.0.5/tcp/4001"}, "/ip4/5.6.7.8/tcp/4001" + id},
      {"an IPv6 request becomes the observed IPv4", {"/ip6/::1/tcp/9"}, "/ip4/5.6.7.8/tcp/9" + id},
      {"two addresses differing only in IP collapse",
       {"/ip4/10.0.0.5/tcp/4001", "/ip4/192.168.1.2/tcp/4001" + id},
       "/ip4/5.6.7.8/tcp/4001" + id},
      {"names only", {"/dns4/example.com/tcp/1"}, "no dialable addresses"},
      {"circuits only", {"/ip4/1.2.3.4/tcp/1/p2p/" + other.to_base58() + "/p2p-circuit"}, "no dialable addresses"},
      {"another peer's address", {"/ip4/1.2.3.4/tcp/1/p2p/" + other.to_base58()}, "no dialable addresses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DialBackAdmission fresh;
    EXPECT_EQ(outcome(fresh.admit(asker(client), request(client, c.requested), now)), c.expected);
  }
  std::vector<std::string> twenty;
  for (int port = 1; port <= 20; ++port) twenty.push_back("/ip4/10.0.0.5/tcp/" + std::to_string(port));
  auto many = admission.admit(asker(client), request(client, twenty), now);
  ASSERT_EQ(std::get<std::vector<Multiaddr>>(many).size(), 16u);
  EXPECT_EQ(std::get<std::vector<Multiaddr>>(many).back(), addr("/ip4/5.6.7.8/tcp/16" + id));
}

TEST_F(DialBackAdmissionTest, RefusalsComeInTheirOrder) {
  Asker ongoing = asker(client);
  ongoing.dial_back_ongoing = true;
  Asker gone = asker(client);
  gone.connected = false;
  Asker relayed_only = asker(client);
  relayed_only.observed.reset();
  const std::vector<std::pair<Asker, std::string>> cases = {
      {ongoing, "dial-back already ongoing"},
      {gone, "peer disconnected before dial-back"},
      {relayed_only, "refusing to dial peer with blocked observed address"},
  };
  for (const auto& [who, text] : cases) EXPECT_EQ(outcome(admission.admit(who, request(client), now)), text);
  auto mismatch = admission.admit(ongoing, request(PeerId::random()), now);  // checked before anything else
  EXPECT_EQ(std::get<DialBackRefusal>(mismatch), (DialBackRefusal{"peer id mismatch", ProbeResponseError::BadRequest}));
}

TEST_F(DialBackAdmissionTest, ThrottlesPerPeerAndInAllWithinOneSecond) {
  for (int i = 0; i < 3; ++i) EXPECT_NE(outcome(admission.admit(asker(client), request(client), now)), "");
  EXPECT_EQ(outcome(admission.admit(asker(client), request(client), now)), "too many dials for peer");
  for (int i = 0; i < 27; ++i) {
    const PeerId peer = PeerId::random();
    ASSERT_TRUE(std::holds_alternative<std::vector<Multiaddr>>(admission.admit(asker(peer), request(peer), now)));
  }
  const PeerId late = PeerId::random();
  EXPECT_EQ(outcome(admission.admit(asker(late), request(late), now)), "too many total dials");
  now += std::chrono::milliseconds(1001);  // every entry aged out
  EXPECT_TRUE(std::holds_alternative<std::vector<Multiaddr>>(admission.admit(asker(client), request(client), now)));
}

}  // namespace
}  // namespace corvetail::p2p::autonat
