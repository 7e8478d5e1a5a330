// The relay pool against the test relay on loopback: connecting, publishing (the relay checks
// with nostr-tools), stored and live events, a lying relay whose forged events never get
// through, and a relay whose message never ends.
#include "app/nostr/client/relay_pool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/nostr/nostr_reference.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;

NostrKeys keys_of(std::uint8_t last) {
  SecretKey secret{};
  secret[0] = 1;
  secret[31] = last;
  return *NostrKeys::from_secret(secret);
}

/// Polls the future until it is ready; the relay answers within seconds or the test fails.
template <class T>
T wait_for(p2p::BoxFuture<T> future) {
  p2p::CountingWaker waker;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    auto cx = waker.context();
    auto polled = future->poll(cx);
    if (polled.is_ready()) return polled.take();
    std::this_thread::sleep_for(5ms);
  }
  throw std::runtime_error("no answer within 20 s");
}

bool connected_within(const NostrClient& client, const std::string& url) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (client.relay_status(url) == Result<RelayStatus>(RelayStatus::Connected)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

class RelayPoolTest : public ::testing::Test {
 protected:
  NostrClientPtr connected_client(const testing::TestRelay& to, std::uint8_t key = 5,
                                  p2p::Duration first_retry = std::chrono::seconds(2)) {
    RelayPoolOptions options{timers};
    options.first_retry = first_retry;
    auto client = make_relay_pool(keys_of(key), options);
    EXPECT_TRUE(client->add_relay(to.url()));
    EXPECT_FALSE(client->add_relay(to.url())) << "a relay is added once";
    EXPECT_EQ(client->relay_status(to.url()), Result<RelayStatus>(RelayStatus::Initialized));
    client->connect();
    EXPECT_TRUE(connected_within(*client, to.url()));
    return client;
  }
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
};

TEST_F(RelayPoolTest, PublishedEventsAreAcceptedStoredAndDeliveredLive) {
  testing::TestRelay relay;
  auto client = connected_client(relay);
  NostrFilter live;
  live.kinds = {1};
  ASSERT_TRUE(client->subscribe(live));
  auto outcome = wait_for(client->sign_and_send(UnsignedEvent{30078, {{"d", "album"}}, R"({"cid":"c","ts":1,"v":1})"}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->accepted, std::vector<std::string>{relay.url()});
  NostrFilter stored;
  stored.kinds = {30078};
  stored.tags["d"] = {"album"};
  auto events = wait_for(client->fetch_events(stored, 4s));
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].id, outcome->event_id);
  // An event from elsewhere reaches the live subscription.
  const auto other = sign_event(UnsignedEvent{1, {}, "hola"}, keys_of(6), 1'700'000'000);
  testing::nostr_reference("publish", {event_json(other)}, relay.url());
  for (int i = 0; i < 10; ++i) {
    auto next = wait_for(client->next_notification());
    ASSERT_TRUE(next);
    if (auto* event = std::get_if<notification::Event>(&*next)) {
      EXPECT_EQ(event->event.id, other.id);
      return;
    }
  }
  FAIL() << "the live event did not arrive";
}

TEST_F(RelayPoolTest, ForgedEventsOfALyingRelayNeverReachTheCaller) {
  testing::TestRelay liar("--lying");
  auto client = connected_client(liar);
  // Kind 1 is kept whole by relays (no replacement), so the liar holds all three.
  auto genuine = sign_event(UnsignedEvent{1, {{"d", "crvt3"}}, "genuine"}, keys_of(7), 1'700'000'000);
  // Signed, then changed: its id and signature are those of another text.
  auto altered = sign_event(UnsignedEvent{1, {{"d", "crvt3"}}, "before"}, keys_of(7), 1'700'000'002);
  altered.content = "after";
  auto unsigned_copy = sign_event(UnsignedEvent{1, {{"d", "crvt3"}}, "unsigned"}, keys_of(8), 1'700'000'001);
  unsigned_copy.sig = std::string(128, '0');
  for (const auto& event : {genuine, altered, unsigned_copy}) ASSERT_TRUE(wait_for(client->send_event(event)));
  NostrFilter everything;
  everything.kinds = {1};
  auto events = wait_for(client->fetch_events(everything, 4s));
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0], genuine);
}

TEST_F(RelayPoolTest, AnEventNearTheMessageCapStillArrives) {
  testing::TestRelay relay;
  auto client = connected_client(relay);
  const std::string content(kMaxEventBytes - 1024, 'x');
  auto outcome = wait_for(client->sign_and_send(UnsignedEvent{1, {}, content}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  NostrFilter stored;
  stored.kinds = {1};
  auto events = wait_for(client->fetch_events(stored, 4s));
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ((*events)[0].content, content);
}

TEST_F(RelayPoolTest, AMessageThatNeverEndsDropsItsRelayAgainAndAgainLessAndLessOften) {
  // The relay sends 16 KiB of one message every 10 ms, never its last fragment, up to 8 MiB.
  testing::TestRelay endless("--endless");
  auto client = connected_client(endless, 5, 250ms);
  const auto closed = endless.read_line(20s);
  ASSERT_TRUE(closed.starts_with("closed after ")) << "the client still holds the message open: " << closed;
  // The relay's count runs a fragment or two behind the client's drop.
  EXPECT_LT(std::stoull(closed.substr(13)), kMaxRelayMessageBytes + 64 * 1024) << closed;
  // Dropped, not stuck: the relay is retried, each time after twice the pause (250, 500,
  // 1000 ms), as it never delivers a whole message.
  std::vector<std::chrono::steady_clock::time_point> drops{std::chrono::steady_clock::now()};
  for (int retry = 0; retry < 3; ++retry) {
    ASSERT_TRUE(endless.read_line(20s).starts_with("closed after ")) << "retry " << retry;
    drops.push_back(std::chrono::steady_clock::now());
  }
  const auto third = std::chrono::duration_cast<std::chrono::milliseconds>(drops[3] - drops[2]);
  EXPECT_GE(third, 750ms) << "the third retry came after " << third.count() << " ms";
}

TEST_F(RelayPoolTest, NothingConnectedMeansPublishingFails) {
  auto client = make_relay_pool(keys_of(9), RelayPoolOptions{timers});
  EXPECT_FALSE(client->add_relay("http://not-a-relay"));
  EXPECT_FALSE(client->relay_status("ws://127.0.0.1:1"));
  ASSERT_TRUE(client->add_relay("ws://127.0.0.1:1"));
  client->connect();
  auto sent = wait_for(client->sign_and_send(UnsignedEvent{1, {}, "x"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "no hay ningún relay de Nostr conectado");
}

}  // namespace
}  // namespace corvetail::app::nostr
