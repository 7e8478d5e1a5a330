// Public address discovery against a local HTTPS server; the clock of the 5 s limit is driven
// by hand.
#include "app/periodic_tasks/public_address.hpp"
#include "app/runtime/http_get.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "tests/app/local_https_server.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/store/store_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpsServer;
using testing::TaskDriver;

// The whole body has to be one dotted IPv4 address once the white space around it is gone. An
// address inside a page is not picked out, 256 is over the range of a part, and parts padded with
// zeros such as "0203.000.113.007" are refused, not read as 203.0.113.7.
TEST(PublicAddressTest, OnlyAPlainIpv4AnswerCounts) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"203.0.113.7\n", "203.0.113.7"},
      {"  198.51.100.1 \r\n", "198.51.100.1"},
      {"2001:db8::1", std::nullopt},
      {"<html><body>203.0.113.7</body></html>", std::nullopt},
      {"", std::nullopt},
      {"203.0.113", std::nullopt},
      {"203.0.113.256", std::nullopt},
      {"0203.000.113.007", std::nullopt},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(parse_public_ipv4(body), expected) << body;
}

// A hint is taken while nothing is confirmed, and offer_hint says so by returning true. After
// confirm the same call returns false and leaves the confirmed address in place.
TEST(PublicAddressTest, AConfirmedAddressWinsOverEveryHint) {
  PublicAddress address;
  EXPECT_TRUE(address.offer_hint("203.0.113.7"));
  EXPECT_EQ(address.get(), "203.0.113.7");
  address.confirm("198.51.100.1");
  EXPECT_FALSE(address.offer_hint("203.0.113.9"));
  EXPECT_EQ(address.get(), "198.51.100.1");
}

TEST(PublicAddressTest, OnlyAConfirmedPublicIpv4AddressIsTaken) {
  struct Case {
    const char* address;
    bool taken;
  };
  const Case cases[] = {
      {"/ip4/81.2.69.160/tcp/4001", true},
      {"/ip4/81.2.69.161/udp/4001/quic-v1", true},
      {"/ip4/192.168.1.20/tcp/4001", false},
      {"/ip4/127.0.0.1/tcp/4001", false},
      {"/ip6/2a00:1450:4001:80b::200e/tcp/4001", false},
      {"/dns4/example.org/tcp/4001", false},
  };
  for (const auto& c : cases) {
    PublicAddress address;
    address.offer_hint("81.2.69.1");
    EXPECT_EQ(address.confirm_external(*p2p::Multiaddr::parse(c.address)), c.taken) << c.address;
    const std::string host = std::string(c.address).substr(5, std::string(c.address).find('/', 5) - 5);
    EXPECT_EQ(address.get(), c.taken ? host : "81.2.69.1") << c.address;
    // Once confirmed, a later hint does not replace it.
    EXPECT_EQ(address.offer_hint("81.2.69.2"), !c.taken) << c.address;
  }
}

// One run of the discovery task with its clock, address and command queue. The constructor reads
// the static ca, so a test has to set it from its server's certificate before it builds a
// Discovery. The task is declared last: it is destroyed first, while the queue behind tx and rx is
// still there.
struct Discovery {
  explicit Discovery(std::vector<std::string> services) {
    HttpGetOptions options;
    options.ca_file = ca;
    task.emplace(timers, p2p::boxed(public_ip_task(timers, std::move(services), options, address, tx)));
  }
  // Polls the queue once and does not wait, so call it after the task has done its work. It gives
  // nullopt when nothing is queued, when the poll yields no value, and when the command is
  // something other than SetPublicIp.
  std::optional<std::string> queued_ip() {
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto next = rx.poll_recv(cx);
    if (next.is_pending() || !next->has_value()) return std::nullopt;
    auto* set = std::get_if<command::SetPublicIp>(&(**next).value);
    return set ? std::optional(set->ip) : std::nullopt;
  }
  static inline std::filesystem::path ca;
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<PublicAddress> address = std::make_shared<PublicAddress>();
  std::pair<SwarmCommandSender, SwarmCommandReceiver> queue = p2p::channel<SwarmCommand>(16);
  SwarmCommandSender& tx = queue.first;
  SwarmCommandReceiver& rx = queue.second;
  std::optional<TaskDriver> task;
};

TEST(PublicAddressTest, TheFirstServiceWithAnAddressEndsTheSearch) {
  p2p::testing::LogCapture log;
  LocalHttpsServer server({{"/", "203.0.113.7\n"}, {"/ip", "198.51.100.1"}});
  Discovery::ca = server.certificate();
  Discovery discovery({server.url("/"), server.url("/ip"), server.url("/")});
  ASSERT_TRUE(discovery.task->poll_until_done());
  // The two later services are not asked at all once the first has answered with an address. That
  // one answer reaches three places: the shared address, the command queue and the log.
  EXPECT_EQ(server.asked(), (std::vector<std::string>{"/"}));
  EXPECT_EQ(discovery.address->get(), "203.0.113.7");
  EXPECT_EQ(discovery.queued_ip(), "203.0.113.7");
  EXPECT_EQ(log.lines_with("[NAT] Discovered public IP: 203.0.113.7").size(), 1u);
}

TEST(PublicAddressTest, AnswersThatAreNoIpv4AndASilentServiceArePassedOver) {
  p2p::testing::LogCapture log;
  LocalHttpsServer server({{"/v6", "2001:db8::1\n"},
                           {"/page", "<html>hello</html>"},
                           {"/empty", ""},
                           {"/silent", LocalHttpsServer::kSilent},
                           {"/ip", "198.51.100.1\n"}});
  Discovery::ca = server.certificate();
  Discovery discovery({server.url("/v6"), server.url("/page"), server.url("/empty"), server.url("/silent"),
                       server.url("/missing"), server.url("/ip")});
  // The server works in real time while the task's clock stands still, so this loop polls until
  // the fourth request, the one to /silent, has arrived. The 10 s of real time only keep a failing
  // test from hanging.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server.asked().size() < 4 && std::chrono::steady_clock::now() < until) discovery.task->poll_until_done(0s);
  ASSERT_EQ(server.asked().size(), 4u);
  // With the clock stopped the task stays on the silent service. The clock may move only now:
  // moved earlier, it could use up the limit of a request before this one.
  EXPECT_FALSE(discovery.task->poll());
  discovery.timers->advance(5s);  // the silent service's time is up
  ASSERT_TRUE(discovery.task->poll_until_done());
  // The path /missing has no entry in the server's map, and it is passed over like the others.
  // Services are asked strictly in the order given, one after another.
  EXPECT_EQ(server.asked(), (std::vector<std::string>{"/v6", "/page", "/empty", "/silent", "/missing", "/ip"}));
  EXPECT_EQ(discovery.queued_ip(), "198.51.100.1");
}

TEST(PublicAddressTest, WhenNoServiceAnswersOneWarningAndTheAddressIsKept) {
  p2p::testing::LogCapture log;
  LocalHttpsServer server(std::map<std::string, std::string>{{"/v6", "::1"}});
  Discovery::ca = server.certificate();
  // Two kinds of failure in one list: an answer that is IPv6, given twice, and a port at which
  // this test runs no server. Three failures still make a single warning.
  Discovery discovery({server.url("/v6"), "https://127.0.0.1:1/", server.url("/v6")});
  discovery.address->offer_hint("203.0.113.1");
  ASSERT_TRUE(discovery.task->poll_until_done());
  EXPECT_EQ(log.lines_with("[NAT] Could not discover public IP — DCUtR hole punching may not work").size(), 1u);
  // A failed search neither clears the hint nor queues a command, so an address learned by other
  // means outlives it.
  EXPECT_EQ(discovery.address->get(), "203.0.113.1");
  EXPECT_EQ(discovery.queued_ip(), std::nullopt);
}

using PublicIpServicesTest = core::testing::StoreTest;

// A setting that is absent or holds only white space gives the default list. Otherwise each line
// is one service, with a carriage return at its end dropped and blank lines skipped, so the text
// below gives two entries and not three.
TEST_F(PublicIpServicesTest, TheServicesComeFromTheSettingWhenItNamesAny) {
  EXPECT_EQ(public_ip_services(store()), kDefaultPublicIpServices);
  ASSERT_TRUE(core::set_config(store(), kPublicIpServicesKey, " \n"));
  EXPECT_EQ(public_ip_services(store()), kDefaultPublicIpServices);
  ASSERT_TRUE(core::set_config(store(), kPublicIpServicesKey, "https://a.example/ip\r\n\nhttps://b.example/\n"));
  EXPECT_EQ(public_ip_services(store()), (std::vector<std::string>{"https://a.example/ip", "https://b.example/"}));
}

}  // namespace
}  // namespace corvetail::app
