// Join links: what reads, what does not, and what each writer refuses.
#include <gtest/gtest.h>

#include "core/invitation/join_link.hpp"
#include "core/invitation/join_token.hpp"
#include "core/invitation/percent_coding.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/core/invitation/invitation_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::invitation_of;
using testing::signed_entry;
using testing::vector_keypair;

class JoinLinkTest : public ::testing::Test {
 protected:
  InvitationGroupFile entry = signed_entry(vector_keypair());
  std::string compact = format_join_link(invitation_of({entry})).value_or("");
  std::string long_form = format_join_link_long(invitation_of({entry})).value_or("");
  Bytes token = encode_join_token(entry).value_or(Bytes{});

  std::string link_of(const Bytes& bytes) { return std::string(kJoinLinkPrefix) + base64url_encode(bytes); }
};

TEST_F(JoinLinkTest, ReadableVariants) {
  ASSERT_FALSE(compact.empty());
  std::string upper_scheme = compact;
  upper_scheme.replace(0, 16, "CORVETAIL://JOIN");
  std::string upper_id = long_form;
  for (std::size_t i = 17; i < 49; ++i) upper_id[i] = static_cast<char>(std::toupper(upper_id[i]));
  const std::string cases[] = {
      compact,
      upper_scheme,
      "  \t" + compact + "\n",
      "\xE3\x80\x80" + compact + "\xC2\xA0",  // ideographic space before, no-break space after
      long_form,
      upper_id,
      long_form + "&extra=1&&k=" + entry.key_hex,  // unknown names, empty pieces, a repeated name
      "corvetail://JOIN/" + entry.group_id + "/ignored?k=" + entry.key_hex + "&v=%2B2&s=" + entry.signature +
          "&by=" + entry.signed_by + "&t=+1718000000",
  };
  for (const std::string& link : cases) {
    auto read = parse_join_link(link);
    ASSERT_TRUE(read) << link;
    EXPECT_EQ(read->groups.at(0).group_id, entry.group_id) << link;
    EXPECT_TRUE(verify_invitation_signature(read->groups[0])) << link;
  }
}

TEST_F(JoinLinkTest, UnreadableLinks) {
  Bytes version_two = token;
  version_two[0] = 2;
  Bytes key_version_zero = token;
  key_version_zero[49] = 0;
  Bytes wrong_length = token;
  wrong_length[150] = static_cast<std::uint8_t>(wrong_length[150] + 1);
  Bytes bad_utf8 = token;
  bad_utf8.back() = 0xFF;
  Bytes short_token(token.begin(), token.begin() + 149);
  Bytes bad_key = token;
  std::fill(bad_key.begin() + 114, bad_key.begin() + 146, 0);
  bad_key[114] = 2;  // y = 2 has no x on the curve
  const std::string base = "corvetail://join/" + entry.group_id + "?k=" + entry.key_hex + "&s=" + entry.signature;
  const std::string cases[] = {
      "",
      "corvetail://chat/" + compact.substr(17),
      "corvetail:/join/" + compact.substr(17),
      compact + "=",
      compact + "/",
      compact.substr(0, 17) + "+" + compact.substr(18),
      link_of(version_two),
      link_of(key_version_zero),
      link_of(wrong_length),
      link_of(bad_utf8),
      link_of(short_token),
      link_of(bad_key),
      "corvetail://join/",
      base + "&v=2&by=" + entry.signed_by,                                          // no t
      base + "&v=0&by=" + entry.signed_by + "&t=1",                                  // version 0
      base + "&v=-2&by=" + entry.signed_by + "&t=1",                                 // negative version
      base + "&v=2&by=12D3KooW&t=1",                                                 // signer under 11 bytes
      base + "&v=2&by=" + entry.signed_by + "&t=+-1",                                // two signs
      base + "&v=2&by=" + entry.signed_by + "&t=1.5",                                // not an integer
      "corvetail://join/" + entry.group_id.substr(1) + "?k=" + entry.key_hex,        // short id
      "corvetail://join?k=" + entry.key_hex,                                         // no id segment
  };
  for (const std::string& link : cases) EXPECT_FALSE(parse_join_link(link)) << link;
}

TEST_F(JoinLinkTest, TokenNameLengths) {
  Bytes no_length_byte(token.begin(), token.begin() + 150);
  Bytes zero_length(token.begin(), token.begin() + 151);
  zero_length[150] = 0;
  for (const Bytes& bytes : {no_length_byte, zero_length}) {
    auto read = parse_join_link(link_of(bytes));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->groups[0].name, "");
  }
  EXPECT_EQ(base64url_encode(zero_length).size(), 202u);
}

TEST_F(JoinLinkTest, CompactWriterCutsLongNamesOnCharacterBoundaries) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xB1";  // 300 bytes of two-byte characters
  InvitationGroupFile named = entry;
  named.name = "  " + name + "  ";
  auto read = parse_join_link(format_join_link(invitation_of({named})).value_or(""));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->groups[0].name, name.substr(0, 254));
  named.name = std::string(255, 'x');
  EXPECT_EQ(format_join_link(invitation_of({named})).value_or("").size(), kJoinLinkPrefix.size() + 542);
}

TEST_F(JoinLinkTest, FieldsThatDoNotFitGetOnlyTheLongForm) {
  auto with = [&](auto change) {
    InvitationGroupFile changed = entry;
    change(changed);
    return invitation_of({changed});
  };
  const CorveInvitation cases[] = {
      with([](InvitationGroupFile& e) { e.timestamp = 4294967296; }),
      with([](InvitationGroupFile& e) { e.timestamp = -1; }),
      with([](InvitationGroupFile& e) { e.key_version = 256; }),
      with([](InvitationGroupFile& e) { e.key_version = 0; }),
      with([](InvitationGroupFile& e) { e.group_id += "00"; }),
      with([](InvitationGroupFile& e) { e.signed_by = "not a peer id"; }),
  };
  for (const CorveInvitation& invitation : cases) {
    EXPECT_FALSE(format_join_link(invitation));
    EXPECT_TRUE(format_join_link_long(invitation));
  }
  const CorveInvitation two = invitation_of({entry, entry});
  EXPECT_FALSE(format_join_link(two));
  EXPECT_FALSE(format_join_link_long(two));
}

TEST_F(JoinLinkTest, LongFormCarriesAwkwardNamesUnchanged) {
  InvitationGroupFile named = entry;
  named.name = " A&B=C ñ+% ";
  const std::string link = format_join_link_long(invitation_of({named})).value_or("");
  EXPECT_NE(link.find("&n=A%26B%3DC%20%C3%B1%2B%25"), std::string::npos) << link;
  auto read = parse_join_link(link);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->groups[0].name, "A&B=C ñ+%");
  named.name = "   ";
  EXPECT_EQ(format_join_link_long(invitation_of({named})).value_or("").find("&n="), std::string::npos);
}

TEST(PercentCoding, DecodingForgivesWhatItCannotRead) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"%41", "A"},   {"%4a%4A", "JJ"}, {"%4", "%4"},         {"%", "%"},   {"%zz", "%zz"},
      {"a+b", "a+b"}, {"%C3%B1", "ñ"},  {"%FF", "\xEF\xBF\xBD"}, {"100%", "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
  EXPECT_EQ(percent_encode_component("aZ09-._~ /é"), "aZ09-._~%20%2F%C3%A9");
}

}  // namespace
}  // namespace corvetail::core
