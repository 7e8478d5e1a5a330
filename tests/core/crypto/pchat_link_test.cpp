/*
 * Signs chat links, renders them as text and parses them back, checking either the resulting
 * record or the exact error code. inbox() and terms() supply a valid starting point that the
 * refusal cases edit, and keypair(3) is the link's owner. Parsing trims surrounding blanks before
 * it measures the text, and applies the field rules before it verifies the signature. That order
 * decides which code a link with two defects reports, so a record edited after signing can still
 * be expected to give BadFormat or TooLarge.
 */
#include "core/crypto/pchat_link.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../records/pchat_samples.hpp"
#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "p2p/util/base64url.hpp"

namespace corvetail::core {
namespace {

using namespace pchat_samples;

const Bytes kKemPk(1216, 0x88);
const Bytes kToken(16, 0xAA);
const std::string kInboxAddrText = base64url_encode(Bytes(24, 0x77));

// The two epochs must agree: with 5 and 5 signing works, while a published epoch of 4 is refused.
// The key is held as a view, like the token in LinkTerms, so the bytes behind both live in
// namespace-scope constants.
LinkInbox inbox() { return LinkInbox{kInboxAddrText, 5, 5, kKemPk}; }
LinkTerms terms() { return LinkTerms{"Bea", kToken, link_kind::single, 1'800'086'400}; }

std::string link_text_of(const LinkV1& link) { return format_chat_link(link); }

LinkV1 signed_link() { return *sign_link_v1(keypair(3), inbox(), terms()); }

TEST(PchatLink, SignedLinksCarryTheOwnerAndTheInbox) {
  auto link = sign_link_v1(keypair(3), inbox(), terms());
  ASSERT_TRUE(link);
  EXPECT_EQ(link->peer, peer_of(keypair(3)));
  EXPECT_EQ(link->name, "Bea");
  // The address goes in as base64url text, and the link stores the 24 decoded bytes.
  EXPECT_EQ(link->inbox_addr, Bytes(24, 0x77));
  // The link carries a 32-byte hash of the encapsulation key in place of its 1,216 bytes.
  const Sha256Digest hash = kem_hash(kKemPk);
  EXPECT_EQ(link->kem_hash, Bytes(hash.begin(), hash.end()));
  EXPECT_EQ(link->token, kToken);
  EXPECT_EQ(link->kind, link_kind::single);
  EXPECT_EQ(link->expires_at, 1'800'086'400u);
  EXPECT_TRUE(verify_link_v1(*link));

  auto parsed = parse_link_v1(link_text_of(*link));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, *link);
}

TEST(PchatLink, SigningRefusesWhatWouldLeadNowhere) {
  // Signing must refuse each of these by itself, before any text exists. The expiry case uses
  // 2^63, the first value that a signed 64-bit integer can't hold.
  const struct {
    const char* name;
    std::function<void(LinkInbox&, LinkTerms&)> change;
    RecordError expected;
  } cases[] = {
      {"delivery record of an earlier epoch", [](LinkInbox& i, LinkTerms&) { i.published_epoch = 4; }, RecordError::BadFormat},
      {"address of 16 bytes", [](LinkInbox& i, LinkTerms&) { i.published_inbox_addr = "AAAAAAAAAAAAAAAAAAAAAA"; }, RecordError::BadFormat},
      {"padded address", [](LinkInbox& i, LinkTerms&) { i.published_inbox_addr = "d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3d3="; }, RecordError::BadFormat},
      {"encapsulation key of 1215 bytes", [](LinkInbox& i, LinkTerms&) { i.current_kem_pk = i.current_kem_pk.first(1215); }, RecordError::BadFormat},
      {"token of 15 bytes", [](LinkInbox&, LinkTerms& t) { t.token = t.token.first(15); }, RecordError::BadFormat},
      {"kind 3", [](LinkInbox&, LinkTerms& t) { t.kind = 3; }, RecordError::BadFormat},
      {"expiry 2^63", [](LinkInbox&, LinkTerms& t) { t.expires_at = std::uint64_t{1} << 63; }, RecordError::BadFormat},
      {"name of 65 characters", [](LinkInbox&, LinkTerms& t) { t.name = "ÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁÁ"; }, RecordError::TooLarge},
  };
  for (const auto& c : cases) {
    LinkInbox i = inbox();
    LinkTerms t = terms();
    c.change(i, t);
    auto link = sign_link_v1(keypair(3), i, t);
    ASSERT_FALSE(link) << c.name;
    EXPECT_EQ(link.error(), c.expected) << c.name;
  }
  // "Á" takes two bytes in UTF-8, so this accepted name is 128 bytes long: the limit of 64 counts
  // characters, not bytes.
  const std::string name = repeat("Á", 64);
  LinkTerms sixty_four = terms();
  sixty_four.name = name;
  EXPECT_TRUE(sign_link_v1(keypair(3), inbox(), sixty_four));
}

// A link's bytes that standard base64 would write with "+" and "/" (0xfb, 0xff) come out in the
// URL-safe alphabet, unpadded.
TEST(PchatLink, FormattedTextIsUrlSafe) {
  for (std::uint8_t fill : {std::uint8_t{0xfb}, std::uint8_t{0xff}}) {
    // The edits below make the signature stale, which is why the text is read back with
    // decode_link_v1; parse_link_v1 would answer BadSignature.
    LinkV1 link = signed_link();
    link.token = Bytes(16, fill);
    link.kem_hash = Bytes(32, fill);
    const std::string text = format_chat_link(link);
    ASSERT_TRUE(text.starts_with(kChatLinkPrefix));
    EXPECT_EQ(text.substr(kChatLinkPrefix.size()).find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(decode_link_v1(*base64url_decode(text.substr(kChatLinkPrefix.size()))), link);
  }
}

TEST(PchatLink, TextFormsThatParse) {
  // expires_at is 1, yet this link must parse: parsing doesn't compare the expiry with the clock,
  // so that check is left to the caller.
  LinkV1 expired_link = *sign_link_v1(keypair(3), inbox(), LinkTerms{"Bea", kToken, link_kind::permanent, 1});
  const std::string text = link_text_of(signed_link());
  const std::string body = text.substr(kChatLinkPrefix.size());
  // The prefix matches in either case, but the body is left as it is, because base64url letters
  // differ by case. Trimming covers the non-ASCII blanks U+00A0 and U+3000 too.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"as rendered", text},
      {"prefix in capitals", "CORVETAIL://CHAT/" + body},
      {"prefix in mixed case", "CorveTail://Chat/" + body},
      {"blanks and line ends around", " \t\r\n" + text + "\r\n  "},
      {"no-break space around", "\u00A0" + text + "\u3000"},
      {"expiry in the past", link_text_of(expired_link)},
  };
  for (const auto& c : cases) EXPECT_TRUE(parse_link_v1(c.text)) << c.name;
}

TEST(PchatLink, TextFormsThatFail) {
  const LinkV1 link = signed_link();
  const std::string text = link_text_of(link);
  const std::string body = text.substr(kChatLinkPrefix.size());
  // Edits the record after signing, so the old signature no longer fits. Formatting doesn't
  // enforce the field rules, which is how a 15-byte token gets as far as the parser.
  const auto link_text = [](std::function<void(LinkV1&)> change) {
    LinkV1 l = signed_link();
    change(l);
    return link_text_of(l);
  };
  const std::string last_bit_set = [] {
    // A link whose encoding leaves unused bits in its last character, with the lowest one set.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // Only a record whose size isn't a multiple of three leaves spare bits in its last character,
    // so names of three lengths are tried. If none fits, the empty string trips the assertion
    // below.
    for (const char* name : {"Bea", "Beat", "Beatr"}) {
      const LinkV1 l = *sign_link_v1(keypair(3), inbox(), LinkTerms{name, kToken, link_kind::single, 1});
      if (encode_link_v1(l).size() % 3 == 0) continue;
      std::string t = link_text_of(l);
      // The encoder leaves the spare bits zero, so flipping the lowest index bit sets it: "Q" (16)
      // becomes "R" (17). A decoder that ignored the bit would allow two spellings of one link.
      t.back() = alphabet[alphabet.find(t.back()) ^ 1];
      return t;
    }
    return std::string();
  }();
  ASSERT_FALSE(last_bit_set.empty());
  // The key, the peer and the signed bytes are all right here; the tag alone is wrong, and that
  // must be enough to fail.
  auto under_request_tag = [&] {
    LinkV1 l = link;
    l.signature = *sign_with_domain(keypair(3), l.peer, pchat_tag::request, link_signing_bytes(l));
    return link_text_of(l);
  }();
  // Exactly 2,048 bytes with the prefix counted. It must fail as BadFormat, which shows that it
  // got past the size limit, and so must the same text with four blanks around it, since they are
  // trimmed before measuring.
  std::string longest = std::string(kChatLinkPrefix) + std::string(2'048 - kChatLinkPrefix.size(), 'A');
  std::string too_long = longest + "A";

  const struct {
    const char* name;
    std::string text;
    RecordError expected;
  } cases[] = {
      {"2,049 bytes", too_long, RecordError::TooLarge},
      {"2,048 bytes of nonsense", longest, RecordError::BadFormat},
      {"2,048 bytes and blanks", "  " + longest + "  ", RecordError::BadFormat},
      {"empty", "", RecordError::BadFormat},
      {"prefix alone", std::string(kChatLinkPrefix), RecordError::BadFormat},
      {"shorter than the prefix", "corvetail://cha", RecordError::BadFormat},
      {"another scheme", "corvetail://group/" + body, RecordError::BadFormat},
      {"blank inside", "corvetail:// chat/" + body, RecordError::BadFormat},
      {"padding appended", text + "=", RecordError::BadFormat},
      {"standard alphabet", text + "+/", RecordError::BadFormat},
      {"non-zero trailing bits", last_bit_set, RecordError::BadFormat},
      {"not a record", std::string(kChatLinkPrefix) + "_w", RecordError::BadFormat},
      {"token of 15 bytes", link_text([](LinkV1& l) { l.token.pop_back(); }), RecordError::BadFormat},
      {"peer of small order", link_text([](LinkV1& l) { l.peer = peer_around({0x01}); }), RecordError::BadFormat},
      {"name of 65 characters", link_text([](LinkV1& l) { l.name = repeat("a", 65); }), RecordError::TooLarge},
      {"unsigned", link_text([](LinkV1& l) { l.signature.clear(); }), RecordError::BadSignature},
      {"flipped signature bit", link_text([](LinkV1& l) { l.signature[0] ^= 1; }), RecordError::BadSignature},
      {"changed name", link_text([](LinkV1& l) { l.name = "Eva"; }), RecordError::BadSignature},
      {"changed kind", link_text([](LinkV1& l) { l.kind = link_kind::permanent; }), RecordError::BadSignature},
      {"another signer", link_text([](LinkV1& l) { l.peer = peer_of(keypair(4)); }), RecordError::BadSignature},
      {"signed under the request tag", under_request_tag, RecordError::BadSignature},
  };
  for (const auto& c : cases) {
    auto parsed = parse_link_v1(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::core
