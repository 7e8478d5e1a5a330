// NIP-01 events: the id's serialisation and the signatures, checked both ways against
// nostr-tools (getEventHash, verifyEvent, finalizeEvent), and the reading of events from JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "app/nostr/client/nostr_event.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/nostr/nostr_reference.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::app::nostr {
namespace {

// The length is checked before the copy because the target is a fixed array of 32 bytes. Text that
// is not hex gives nothing.
std::optional<SecretKey> secret_of(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  SecretKey secret{};
  std::copy(bytes->begin(), bytes->end(), secret.begin());
  return secret;
}

// Fixed keys, so the events have the same author in each run; another value of last gives another
// author.
NostrKeys test_keys(std::uint8_t last = 9) {
  SecretKey secret{};
  secret[0] = 0x42;
  secret[31] = last;
  return *NostrKeys::from_secret(secret);
}

/// Texts whose escaping decides the id and on which nostr-tools and NIP-01 agree: every escaped
/// character of NIP-01, multi-byte UTF-8, the line separator and DEL. (The other control
/// characters nostr-tools writes as JSON does, not verbatim: their vectors are below.)
const std::vector<std::string> kAwkwardTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    "line\nreturn\rtab\tbackspace\bformfeed\f",
    "ñandú 📷 \u2028 \x7f",
};

TEST(NostrEventTest, IdsMatchNostrToolsForAwkwardTexts) {
  const auto keys = test_keys();
  std::vector<NostrEvent> events;
  std::vector<std::string> inputs;
  for (const auto& text : kAwkwardTexts) {
    // The text stands in the content and in two places among the tags, so its escaping is tested
    // in each of them.
    auto event = sign_event(UnsignedEvent{1, {{"t", text}, {"d", "crvt3", text}}, text}, keys, 1'700'000'123);
    inputs.push_back(event_json(event));
    events.push_back(std::move(event));
  }
  const auto hashes = testing::nostr_reference("hash", inputs);
  const auto verdicts = testing::nostr_reference("verify", inputs);
  // One answer per input is required before the loop uses the same index for all three lists.
  ASSERT_EQ(hashes.size(), events.size());
  ASSERT_EQ(verdicts.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The hash comes back as a quoted JSON string and has to be parsed, while the verdict is
    // compared as the raw word.
    EXPECT_EQ(nlohmann::json::parse(hashes[i]), events[i].id) << i;
    EXPECT_EQ(verdicts[i], "true") << i;
    EXPECT_TRUE(verify_event(events[i]));
  }
}

// tests/data/nostr/control_characters.sh: events signed outside the node over NIP-01's text,
// control characters other than the seven escapes verbatim.
TEST(NostrEventTest, ControlCharactersAreHashedVerbatimAsNip01Says) {
  std::ifstream vectors(corvetail::support::test_data_dir() + "/nostr/control_characters.jsonl");
  ASSERT_TRUE(vectors) << "tests/data/nostr/control_characters.jsonl is missing";
  const auto keys =
      *NostrKeys::from_secret(*secret_of("7f7214f54b9d3cf6fc3f0d55392826736fa01f5109ea820a83ec9812bfbac0a9"));
  int read = 0;
  for (std::string line; std::getline(vectors, line); ++read) {
    auto event = parse_event_json(line);
    ASSERT_TRUE(event) << event.error().message;
    EXPECT_TRUE(verify_event(*event)) << line;
    // Signing the same fields again with the same key and time must give the same id, which does
    // not cover the signature. The signatures themselves are not compared.
    const auto ours = sign_event(UnsignedEvent{event->kind, event->tags, event->content}, keys, event->created_at);
    EXPECT_EQ(ours.id, event->id) << line;
    EXPECT_EQ(ours.pubkey, event->pubkey);
  }
  // Guards against a data file that is empty or cut short, with which the loop would pass without
  // checking enough.
  EXPECT_EQ(read, 4);
  const std::string key(64, 'a');
  // The lengths are given explicitly because the text starts with a NUL, which would otherwise end
  // it. Of its four characters only the backspace is written as an escape; the other three appear
  // as raw bytes.
  EXPECT_EQ(event_commitment(key, 1, 1, {{"t", "\x01"}}, std::string("\0\x1f\x7f\b", 4)),
            "[0,\"" + key + "\",1,1,[[\"t\",\"\x01\"]],\"" + std::string("\0\x1f\x7f", 3) + "\\b\"]");
}

// A stray 0xff and a lead byte 0xc3 with nothing after it each become U+FFFD, the bytes EF BF BD.
// The repair has to come before the hashing: otherwise the id would cover bytes that the JSON sent
// does not carry.
TEST(NostrEventTest, TextsThatAreNotUtf8AreSignedAsRepaired) {
  const auto event = sign_event(UnsignedEvent{1, {{"t", "a\xff"}}, "b\xc3"}, test_keys(), 5);
  EXPECT_EQ(event.content, "b\xEF\xBF\xBD");
  EXPECT_EQ(event.tags, (std::vector<NostrTag>{{"t", "a\xEF\xBF\xBD"}}));
  auto sent = parse_event_json(event_json(event));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(verify_event(*sent)) << "the event sent is the event signed";
}

TEST(NostrEventTest, NostrToolsEventsVerifyAndTamperedOnesDoNot) {
  const std::string secret = "7f7214f54b9d3cf6fc3f0d55392826736fa01f5109ea820a83ec9812bfbac0a9";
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
    // Each altered copy keeps the old id and signature, so verification has to work the id out
    // again from the fields instead of relying on the one in the event.
    auto moved = *event;
    moved.created_at += 1;
    EXPECT_FALSE(verify_event(moved));
    auto retagged = *event;
    retagged.tags.push_back({"role", "relay"});
    EXPECT_FALSE(verify_event(retagged));
    auto other_author = *event;
    // A valid key of another author, so the event fails because the key does not match and not
    // because it is malformed.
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
  // Each row breaks one rule: hex must be lower case and of full length, times and kinds must be
  // JSON integers, and kinds end at 65535. A null content is not read as an empty text, and a bare
  // string cannot stand where a tag belongs.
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
    // A fresh copy for each row, so that one field alone is wrong.
    auto broken = good;
    broken[c.field] = c.value;
    auto event = parse_event_json(broken.dump());
    ASSERT_FALSE(event) << c.field << " " << c.value.dump();
    // The message has to name the field, which also shows that the refusal came from the altered
    // field and not from another.
    EXPECT_NE(event.error().message.find(c.field), std::string::npos) << event.error().message;
  }
  // The untouched event reads well, so the refusals above are due to the changes. The last two
  // inputs fail earlier: one is JSON but not an object, the other is not complete JSON.
  EXPECT_TRUE(parse_event_json(good.dump()));
  EXPECT_FALSE(parse_event_json("[1,2]"));
  EXPECT_FALSE(parse_event_json("{"));
}

}  // namespace
}  // namespace corvetail::app::nostr
