// NIP-01 events: the id's serialisation and the signatures, checked both ways against
// nostr-tools (getEventHash, verifyEvent, finalizeEvent), and the reading of events from JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/nostr/client/nostr_event.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/nostr/nostr_reference.hpp"

namespace corvetail::app::nostr {
namespace {

NostrKeys test_keys(std::uint8_t last = 9) {
  SecretKey secret{};
  secret[0] = 0x42;
  secret[31] = last;
  return *NostrKeys::from_secret(secret);
}

/// Texts whose escaping decides the id: every escaped character of NIP-01, other control
/// characters, multi-byte UTF-8, the line separator and DEL.
const std::vector<std::string> kAwkwardTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "line\nreturn\rtab\tbackspace\bformfeed\f",
    std::string("nul-free controls \x01\x1f end"),
    "ñandú 📷 \u2028 \x7f",
};

TEST(NostrEventTest, IdsMatchNostrToolsForAwkwardTexts) {
  const auto keys = test_keys();
  std::vector<NostrEvent> events;
  std::vector<std::string> inputs;
  for (const auto& text : kAwkwardTexts) {
    auto event = sign_event(UnsignedEvent{1, {{"t", text}, {"d", "crvt3", text}}, text}, keys, 1'700'000'123);
    inputs.push_back(event_json(event));
    events.push_back(std::move(event));
  }
  const auto hashes = testing::nostr_reference("hash", inputs);
  const auto verdicts = testing::nostr_reference("verify", inputs);
  ASSERT_EQ(hashes.size(), events.size());
  ASSERT_EQ(verdicts.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(hashes[i]), events[i].id) << i;
    EXPECT_EQ(verdicts[i], "true") << i;
    EXPECT_TRUE(verify_event(events[i]));
  }
}

TEST(NostrEventTest, NostrToolsEventsVerifyAndTamperedOnesDoNot) {
  const std::string secret = "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a";
  std::vector<std::string> inputs;
  for (const auto& text : kAwkwardTexts) {
    // Tags built as arrays: a list of pairs would read as an object.
    const auto tags = nlohmann::json::array({nlohmann::json::array({"d", "crvt3"}), nlohmann::json::array({"x", text})});
    nlohmann::json request{{"secret", secret},
                           {"template", {{"kind", 10100}, {"created_at", 1700000000}, {"tags", tags}, {"content", text}}}};
    inputs.push_back(request.dump());
  }
  for (const auto& line : testing::nostr_reference("finalize", inputs)) {
    auto event = parse_event_json(line);
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_TRUE(verify_event(*event)) << line;
    auto moved = *event;
    moved.created_at += 1;
    EXPECT_FALSE(verify_event(moved));
    auto retagged = *event;
    retagged.tags.push_back({"role", "relay"});
    EXPECT_FALSE(verify_event(retagged));
    auto other_author = *event;
    other_author.pubkey = test_keys().public_key_hex();
    EXPECT_FALSE(verify_event(other_author));
  }
}

TEST(NostrEventTest, ReadingRefusesEachMalformedField) {
  const auto good = nlohmann::json::parse(event_json(sign_event(UnsignedEvent{1, {{"d", "x"}}, "hi"}, test_keys(), 5)));
  struct Case {
    const char* field;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"id", "abc"},
      {"id", std::string(64, 'A')},
      {"pubkey", 7},
      {"sig", std::string(127, 'a')},
      {"created_at", 1.5},
      {"created_at", "5"},
      {"kind", 65536},
      {"kind", -1},
      {"tags", {{"d", 1}}},
      {"tags", {"d"}},
      {"content", nullptr},
  };
  for (const auto& c : cases) {
    auto broken = good;
    broken[c.field] = c.value;
    auto event = parse_event_json(broken.dump());
    ASSERT_FALSE(event) << c.field << " " << c.value.dump();
    EXPECT_NE(event.error().message.find(c.field), std::string::npos) << event.error().message;
  }
  EXPECT_TRUE(parse_event_json(good.dump()));
  EXPECT_FALSE(parse_event_json("[1,2]"));
  EXPECT_FALSE(parse_event_json("{"));
}

}  // namespace
}  // namespace corvetail::app::nostr
