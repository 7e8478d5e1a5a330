// Own chat links over a real store: the token against OpenSSL's HKDF, the link's bytes as
// protoc reads them, numbers already given out, the list and reading a pasted link back.
#include "app/pchat/links/chat_links.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "core/crypto/pchat_link.hpp"
#include "core/store/account_records.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/pchat/links/link_test_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// The service reads its clock from env->now, so creation and expiry times can be compared exactly.
constexpr std::int64_t kNow = 1'700'000'000;

// Number (hex) → the 16 token bytes, from the OpenSSL lines of the known answers.
std::map<std::uint32_t, Bytes> openssl_link_tokens() {
  // Each line holds a number in hex and OpenSSL's derived bytes as hex pairs split by colons;
  // blank lines and those starting with '#' are skipped.
  std::ifstream in(support::test_data_dir() + "/pchat/link_token_vectors.txt");
  EXPECT_TRUE(in) << "tests/data/pchat/link_token_vectors.txt is missing";
  std::map<std::uint32_t, Bytes> tokens;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string number, derived;
    fields >> number >> derived;
    std::erase(derived, ':');
    const Bytes bytes = hex_decode(derived).value();
    // Only the first 16 derived bytes make the token; the rest of the output is dropped.
    tokens[static_cast<std::uint32_t>(std::stoul(number, nullptr, 16))] = Bytes(bytes.begin(), bytes.begin() + 16);
  }
  return tokens;
}

// Runs a shell command and returns what it printed. A command that fails or is not installed marks
// the test as failed, but the output read so far is still returned.
std::string link_tool_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string output;
  char buffer[4096];
  while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  if (::pclose(pipe) != 0) ADD_FAILURE() << command << " failed (protobuf-compiler, openssl: scripts/install-deps)";
  return output;
}

// The bytes of a `n: "…"` line of protoc's text output (C escapes, octal for the rest).
Bytes protoc_bytes_field(const std::string& decoded, int number) {
  // The line break before the number keeps field 5 from matching inside "15: ". The very first
  // line has no break before it, so it is tested with starts_with.
  const std::string start = std::to_string(number) + ": \"";
  const auto at = decoded.find("\n" + start);
  // For field 3 found after a break at offset 10, the value begins at 11 + 4 = 15, since `3: "` is
  // four characters long. When nothing is found, at + 1 wraps to 0 and the next line returns
  // before begin is used.
  const auto begin = (decoded.starts_with(start) ? 0 : at + 1) + start.size();
  if (at == std::string::npos && !decoded.starts_with(start)) return {};
  Bytes bytes;
  // Only a bare quote ends the value; an escaped one is consumed together with its backslash
  // inside the loop.
  for (std::size_t i = begin; i < decoded.size() && decoded[i] != '"'; ++i) {
    if (decoded[i] != '\\') {
      bytes.push_back(static_cast<std::uint8_t>(decoded[i]));
      continue;
    }
    const char next = decoded[++i];
    if (next >= '0' && next <= '7') {
      // Octal escapes have three digits: "\012" gives 10. Two of them are skipped here and the
      // loop steps over the third.
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(decoded.substr(i, 3), nullptr, 8)));
      i += 2;
      continue;
    }
    // An escape not in this table makes at() throw, so the test stops instead of comparing wrong
    // bytes.
    const std::map<char, char> named = {{'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'"', '"'}, {'\'', '\''}, {'\\', '\\'}};
    bytes.push_back(static_cast<std::uint8_t>(named.at(next)));
  }
  return bytes;
}

class ChatLinksTest : public ::testing::Test, protected testing::LinkOwnerFixture {
 protected:
  ChatLinksTest() { env->now = kNow; }
  // Draws the numbers given, in order.
  LinkNumberDraw numbers(std::vector<std::uint32_t> list) {
    // The lambda keeps its own position, hence mutable. Drawing more numbers than were given
    // throws from at(), so a list also caps how many draws a test allows.
    return [list = std::move(list), next = std::size_t{0}]() mutable { return list.at(next++); };
  }
  // The draw offers this one number, so it must not have been given out before in the same test: a
  // second try would find the list empty.
  ChatLinkInfo make(std::uint32_t kind, std::uint32_t number, std::string_view name = "Ana") {
    auto link = create_my_link(*service, kind, name, numbers({number}));
    EXPECT_TRUE(link) << link.error();
    return link ? *link : ChatLinkInfo{};
  }
  core::LinkV1 parsed(const std::string& url) {
    auto link = core::parse_link_v1(url);
    EXPECT_TRUE(link);
    return link ? *link : core::LinkV1{};
  }
  p2p::testing::LogCapture log;
};

TEST_F(ChatLinksTest, TheLinkCarriesTheInboxTheKemHashAndOpensslsToken) {
  const auto tokens = openssl_link_tokens();
  ASSERT_EQ(tokens.size(), 2u);
  // Tokens depend on the identity as well as the number: the vectors hold only for the key pair
  // this fixture gives its service.
  const auto secret = core::pchat_identity_secret(env->identity);
  for (const auto& [number, token] : tokens) {
    const auto derived = link_token_for_number(secret, number);
    EXPECT_EQ(Bytes(derived.begin(), derived.end()), token) << number;
  }

  const auto link = make(core::link_kind::single, 0x01020304);
  ASSERT_TRUE(link.url.starts_with("corvetail://chat/"));
  corvetail::testing::TempFolder files;
  {
    const Bytes encoded = base64url_decode(std::string_view(link.url).substr(17)).value();
    std::ofstream(files / "link.bin", std::ios::binary).write(reinterpret_cast<const char*>(encoded.data()), encoded.size());
    const auto keys = service->current_inbox_keys();
    const ByteView kem_pk = keys->kem.public_key();
    std::ofstream(files / "kem.bin", std::ios::binary).write(reinterpret_cast<const char*>(kem_pk.data()), kem_pk.size());
  }
  // Decoding raw needs no schema: fields show up by number, so the check does not lean on the
  // program's own reader.
  const std::string decoded = link_tool_output("protoc --decode_raw < '" + (files / "link.bin").string() + "'");
  // With -r openssl prints the digest first, so the first 64 characters are the SHA-256 in hex.
  const std::string kem_hash_hex = link_tool_output("openssl dgst -sha256 -r '" + (files / "kem.bin").string() + "'").substr(0, 64);
  EXPECT_EQ(protoc_bytes_field(decoded, 3), base64url_decode(service->current_inbox_keys()->inbox.address).value());
  // Two empty results would also be equal above; the size rules that out.
  EXPECT_EQ(protoc_bytes_field(decoded, 3).size(), 24u);
  EXPECT_EQ(hex_encode(protoc_bytes_field(decoded, 4)), kem_hash_hex);
  EXPECT_EQ(protoc_bytes_field(decoded, 5), tokens.at(0x01020304));
  EXPECT_NE(decoded.find("\n6: 1\n"), std::string::npos) << decoded;
  // A single-use link ends 604'800 seconds after it is made, which is 7 × 86'400, one week.
  EXPECT_NE(decoded.find("\n7: " + std::to_string(kNow + 604'800) + "\n"), std::string::npos) << decoded;
}

TEST_F(ChatLinksTest, ANewLinkIsStoredWithItsTextAndTerms) {
  // Two blanks and a control character are dropped from the front, and the hundred letters are
  // then cut to 64.
  const auto single = make(core::link_kind::single, 7, std::string("  \x01") + std::string(100, 'n'));
  EXPECT_EQ(to_json(single), to_json(ChatLinkInfo{single.url, "single", kNow, kNow + 604'800, false, {}, {}}));
  EXPECT_EQ(parsed(single.url).name, std::string(64, 'n')) << "cleaned as every shown name";
  // The text is kept in the settings under the token in hex, which lets the list later show
  // exactly what was handed out.
  EXPECT_EQ(core::get_config(*store, "pchat:link_url:" + hex_encode(parsed(single.url).token)).value(), single.url);
  const auto row = core::get_chat_link(*store, parsed(single.url).token).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (core::ChatLinkRow{parsed(single.url).token, 7, 1, kNow, kNow + 604'800, false, false}));

  // A permanent link carries 0 as its expiry, both in the returned info and in the signed link.
  const auto permanent = make(core::link_kind::permanent, 8);
  EXPECT_EQ(permanent.expires_at, 0);
  EXPECT_EQ(permanent.kind, "permanent");
  EXPECT_EQ(parsed(permanent.url).expires_at, 0u);
}

TEST_F(ChatLinksTest, NumbersGivenOutAnywhereAreNeverReused) {
  const auto secret = core::pchat_identity_secret(env->identity);
  const auto token_of = [&](std::uint32_t n) {
    const auto token = link_token_for_number(secret, n);
    return Bytes(token.begin(), token.end());
  };
  // 1 to 4 are links of this device; 5 to 8 were made on other devices, 8 since deleted.
  for (std::uint32_t n = 1; n <= 4; ++n) {
    // Number 4 is stored as revoked: a revoked link still holds its number.
    ASSERT_TRUE(core::insert_chat_link(*store, core::ChatLinkRow{token_of(n), n, 1, 1, 0, false, n == 4}));
  }
  std::vector<core::RecordV1> records;
  // The replica knows links of other devices by a key of "lnk/" and the token in hex. Number 8 is
  // a deletion record and must block reuse just as the live ones do.
  for (std::uint32_t n = 5; n <= 8; ++n) records.push_back(core::RecordV1{"lnk/" + hex_encode(token_of(n)), 1, 1, 1, n == 8, {}});
  ASSERT_TRUE(core::put_acct_state(*store, records));

  // 1 is taken on this device, 5 on another, and 8 by a deleted link, so the fourth draw is the
  // first free one.
  const auto found = new_link_number(*service, numbers({1, 5, 8, 9}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->number, 9u);
  EXPECT_EQ(Bytes(found->token.begin(), found->token.end()), token_of(9));

  // 9 would be free, but it is the ninth draw and the search gives up after eight.
  const auto none = new_link_number(*service, numbers({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(none.error(), "No se pudo crear el enlace. Inténtalo de nuevo.");
  EXPECT_EQ(log.lines_with("[PCHAT] ningún número libre para un enlace en 8 intentos").size(), 1u);
  // Exactly eight numbers are supplied here, so a ninth draw would throw instead of returning this
  // error.
  EXPECT_EQ(create_my_link(*service, core::link_kind::single, "Ana", numbers({1, 2, 3, 4, 5, 6, 7, 8})).error(),
            "No se pudo crear el enlace. Inténtalo de nuevo.");
  EXPECT_EQ(core::list_chat_links(*store)->size(), 4u) << "nothing stored";
}

TEST_F(ChatLinksTest, TheListShowsLinksNotRevokedWithTheTextHandedOut) {
  EXPECT_TRUE(list_my_links(*service, "Ana")->empty());
  const auto kept = make(core::link_kind::single, 1);
  // The clock moves between links so that their creation times differ and the order of the list is
  // fixed.
  env->now = kNow + 10;
  const auto used = make(core::link_kind::single, 2);
  ASSERT_TRUE(core::use_chat_link(*store, parsed(used.url).token, kNow + 11));
  env->now = kNow + 20;
  const auto revoked = make(core::link_kind::single, 3);
  ASSERT_TRUE(core::revoke_chat_link(*store, parsed(revoked.url).token));
  // This row has kind 3, neither single nor permanent, and the next one has a token of 15 bytes
  // instead of 16. Both are recent and not revoked, yet the list leaves them out.
  ASSERT_TRUE(core::insert_chat_link(*store, core::ChatLinkRow{Bytes(16, 3), 4, 3, kNow + 30, 0, false, false}));
  ASSERT_TRUE(core::insert_chat_link(*store, core::ChatLinkRow{Bytes(15, 5), 5, 2, kNow + 40, 0, false, false}));
  // A link made on another device: no kept text here.
  const auto other_token = link_token_for_number(core::pchat_identity_secret(env->identity), 6);
  ASSERT_TRUE(core::insert_chat_link(
      *store, core::ChatLinkRow{Bytes(other_token.begin(), other_token.end()), 6, 2, kNow + 50, 0, false, false}));
  // Changing the epoch gives the service another inbox. A link built from now on must name the new
  // one, while a kept text still names the old.
  ASSERT_TRUE(core::set_config(*store, "pchat:epoch", "1")) << "the inbox moved on";
  // Through the used link: Carla, let in (her chat renamed since), and Dani, still waiting; through
  // the permanent one: Eva, let in, whose chat is gone. A group's request names no link.
  const auto request = [&](char id, std::string name, std::int64_t status, ByteView token, std::int64_t via) {
    // One character makes up a whole request: '1' repeated 32 times is the chat id, its code fills
    // the peer id, and the request arrives at kNow + 1.
    core::ChatRequestRow row;
    row.chat_id = std::string(32, id);
    row.requester_name = std::move(name);
    row.requester_peer = Bytes(38, static_cast<std::uint8_t>(id));
    row.via = via;
    row.via_token = Bytes(token.begin(), token.end());
    row.received_at = kNow + (id - '0');
    ASSERT_TRUE(core::upsert_chat_request(*store, row).value());
    ASSERT_TRUE(core::set_chat_request_status(*store, row.chat_id, status));
  };
  const Bytes used_token = parsed(used.url).token;
  request('1', "Carla", core::kChatRequestAccepted, used_token, core::kChatViaLink);
  // The chat has the same id as Carla's request, which is how the list finds her present name
  // instead of the one she asked with.
  core::DirectChatRow carla;
  carla.chat_id = std::string(32, '1');
  carla.name = "Carla R.";
  ASSERT_TRUE(core::insert_direct_chat(*store, carla));
  request('2', "Dani", core::kChatRequestPending, used_token, core::kChatViaLink);
  request('3', "Eva", core::kChatRequestAccepted, Bytes(other_token.begin(), other_token.end()), core::kChatViaLink);
  // Flor's request carries the used link's token and is accepted, but with a via other than
  // kChatViaLink. She must not appear in used_by, so the token alone is not enough.
  request('4', "Flor", core::kChatRequestAccepted, used_token, 1);

  const auto links = list_my_links(*service, "Ana").value();
  // Of six stored rows three are left, newest first: the other device's at kNow + 50, the used one
  // at kNow + 10 and the kept one at kNow.
  ASSERT_EQ(links.size(), 3u);
  const auto fresh = parsed(links[0].url);
  // The text is built anew, but from the same number, so the token stays the same and people who
  // already hold the link are still matched to it.
  EXPECT_EQ(Bytes(other_token.begin(), other_token.end()), fresh.token);
  EXPECT_EQ(fresh.inbox_addr, base64url_decode(service->current_inbox_keys()->inbox.address).value());
  EXPECT_FALSE(core::get_config(*store, link_url_key(fresh.token)).value()) << "a fresh text is not stored";
  EXPECT_EQ(links[0].used_by, std::vector<std::string>{"Eva"}) << "a chat that is gone keeps the request's name";
  EXPECT_EQ(to_json(links[1]),
            to_json(ChatLinkInfo{used.url, "single", kNow + 10, kNow + 10 + 604'800, true, {"Carla R."}, {"Dani"}}));
  EXPECT_EQ(to_json(links[2]), to_json(kept)) << "exactly the text handed out, on the old inbox";

  // Gabi asks through the link nobody used yet: taken, though still unused.
  request('5', "Gabi", core::kChatRequestPending, parsed(kept.url).token, core::kChatViaLink);
  const auto asked = list_my_links(*service, "Ana").value();
  EXPECT_EQ(asked[2].asked_by, std::vector<std::string>{"Gabi"});
  EXPECT_FALSE(asked[2].used);

  // Dropping the table makes the read fail. This has to come last, as no link can be read from
  // this store afterwards.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE chat_links"));
  EXPECT_EQ(list_my_links(*service, "Ana").error(), "No se pudieron leer tus enlaces.");
  EXPECT_EQ(log.lines_with("[PCHAT] no se pudieron leer los enlaces: ").size(), 1u);
}

// A link copied or shared went to someone: the list says so from then on, after a restart too
// (the mark is kept). Only an own link that is stored can be marked.
TEST_F(ChatLinksTest, ALinkGivenToSomeoneIsListedAsGiven) {
  const auto single = make(core::link_kind::single, 1);
  const auto other = make(core::link_kind::single, 2);
  // This link copies the user's inbox, KEM key and even a stored token; only the signing key is
  // another's, so that is what must give it away.
  const auto theirs = core::sign_link_v1(core::pchat_samples::keypair(3),
                                    core::LinkInbox{service->current_inbox_keys()->inbox.address, 0, 0,
                                                    service->current_inbox_keys()->kem.public_key()},
                                    core::LinkTerms{"Bea", parsed(single.url).token, 1, 0});
  ASSERT_TRUE(theirs);
  // The token is truly derived from the user's secret, but no link with number 9 was ever stored.
  const auto unknown = link_token_for_number(core::pchat_identity_secret(env->identity), 9);
  for (const auto& text : {core::format_chat_link(*theirs), hex_encode(unknown), std::string("no es un enlace")}) {
    EXPECT_EQ(mark_link_given(*service, text).error(), "Ese enlace no es uno de los tuyos.") << text;
  }
  ASSERT_TRUE(mark_link_given(*service, "  " + single.url + "\n"));
  const auto links = list_my_links(*service, "Ana").value();
  ASSERT_EQ(links.size(), 2u);
  // Both links were made in the same second; the later one is still listed first.
  EXPECT_EQ(links[0].url, other.url);
  EXPECT_FALSE(links[0].given);
  EXPECT_TRUE(links[1].given);
  EXPECT_EQ(core::get_config(*store, link_given_key(parsed(single.url).token)).value(), std::optional<std::string>("1"));
}

TEST_F(ChatLinksTest, APastedLinkOrTokenReadsBackOnlyWhenItIsOwn) {
  const auto link = make(core::link_kind::single, 1);
  const Bytes token = parsed(link.url).token;
  // Only the signer differs from an own link, so the token by itself must not make it count as
  // own.
  const auto theirs = core::sign_link_v1(core::pchat_samples::keypair(3),
                                         core::LinkInbox{service->current_inbox_keys()->inbox.address, 0, 0,
                                                         service->current_inbox_keys()->kem.public_key()},
                                         core::LinkTerms{"Bea", token, 1, 0});
  ASSERT_TRUE(theirs);
  struct Case {
    std::string text;
    bool found;
  };
  // A bare token is accepted in either letter case but only at full length: two hex digits fewer
  // or more give 15 or 17 bytes and are refused.
  const std::vector<Case> cases = {
      {link.url, true},
      {"  " + link.url + "\r\n", true},
      {hex_encode(token), true},
      {hex_encode_upper(token), true},
      {core::format_chat_link(*theirs), false},
      {hex_encode(token).substr(2), false},
      {hex_encode(token) + "ab", false},
      {"no es un enlace", false},
  };
  for (const auto& c : cases) {
    const auto read = link_token_from_text(*service, c.text);
    EXPECT_EQ(read.has_value(), c.found) << c.text;
    if (read) {
      EXPECT_EQ(Bytes(read->begin(), read->end()), token) << c.text;
    }
  }
}

TEST(LinkKindWordTest, OnlyTheTwoWordsWithBlanksAroundThem) {
  EXPECT_EQ(link_kind_of_word(" single "), core::link_kind::single);
  EXPECT_EQ(link_kind_of_word("permanent"), core::link_kind::permanent);
  // Capitals, longer words and the kind's number are all refused: the match is on the whole word
  // as written.
  for (const auto* word : {"Single", "", "single-use", "2"}) EXPECT_FALSE(link_kind_of_word(word)) << word;
}

}  // namespace
}  // namespace corvetail::app::pchat
