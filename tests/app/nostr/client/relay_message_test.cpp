// Relay messages read defensively, and relay URLs.
#include "app/nostr/client/relay_message.hpp"

#include <gtest/gtest.h>

#include "app/nostr/client/relay_url.hpp"

namespace corvetail::app::nostr {
namespace {

TEST(RelayMessageTest, KnownAndMalformedMessages) {
  SecretKey secret{};
  secret[31] = 1;
  const auto event = sign_event(UnsignedEvent{1, {}, "x"}, *NostrKeys::from_secret(secret), 5);
  // event_json already yields a JSON object, so it is spliced in without quotes; the event read
  // back must equal the signed one in full.
  auto read = parse_relay_message(R"(["EVENT","s",)" + event_json(event) + "]");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<relay_message::Event>(*read).event, event);
  auto ok = parse_relay_message(R"(["OK","abc",false,"invalid: bad"])");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(std::get<relay_message::Ok>(*ok).accepted);
  EXPECT_EQ(std::get<relay_message::Ok>(*ok).message, "invalid: bad");
  EXPECT_TRUE(std::holds_alternative<relay_message::EndOfStored>(*parse_relay_message(R"(["EOSE","s"])")));
  EXPECT_TRUE(std::holds_alternative<relay_message::Closed>(*parse_relay_message(R"(["CLOSED","s","bye"])")));
  // AUTH has no type of its own here: it is read as a Notice, not refused.
  EXPECT_TRUE(std::holds_alternative<relay_message::Notice>(*parse_relay_message(R"(["AUTH","challenge"])")));
  // The bad inputs cover empty text, a wrong outer type, missing or mistyped fields, an EVENT
  // whose object is no event, and an array cut short.
  for (const char* bad : {"", "{}", "[]", "[1]", R"(["EVENT","s"])", R"(["EVENT","s",{"id":1}])", R"(["OK","a","yes"])",
                          R"(["EOSE"])", "[\"EVENT\"", R"(["CLOSED",5])"}) {
    EXPECT_FALSE(parse_relay_message(bad)) << bad;
  }
  // Filter fields left empty or unset must not appear in the JSON at all; only kinds and limit are
  // written.
  EXPECT_EQ(req_message("s", {NostrFilter{{}, {}, {1}, {}, std::nullopt, std::nullopt, 2}}), R"(["REQ","s",{"kinds":[1],"limit":2}])");
  EXPECT_EQ(close_message("s"), R"(["CLOSE","s"])");
}

TEST(RelayUrlTest, SchemesHostsAndPorts) {
  auto secure = parse_relay_url("wss://relay.example");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->tls);
  // No port in the URL means 443 for wss, and no path means "/".
  EXPECT_EQ(secure->port, 443);
  EXPECT_EQ(secure->path, "/");
  auto plain = parse_relay_url("ws://[::1]:7000/nostr");
  ASSERT_TRUE(plain);
  // The brackets belong to the URL syntax of IPv6 and are gone from the host.
  EXPECT_EQ(plain->host, "::1");
  EXPECT_EQ(plain->port, 7000);
  EXPECT_EQ(plain->path, "/nostr");
  // Ports 0 and 65536 sit just outside the accepted range 1 to 65535; an empty port after the
  // colon and user info before the host are refused too.
  for (const char* bad : {"http://x", "ws://", "ws://x:0", "ws://x:65536", "ws://x:", "ws://a b", "ws://[::1", "wss://u@x"}) {
    EXPECT_FALSE(parse_relay_url(bad)) << bad;
  }
  // Scheme and host become lower case and both trailing slashes go.
  EXPECT_EQ(normalised_relay_url("WSS://Relay.Example//"), "wss://relay.example");
}

}  // namespace
}  // namespace corvetail::app::nostr
